// Small pieces of the start that need no engine: the glossary files, and the three callbacks
// the update component is given.
//
//   Glossary glossary(vorlang::glossary_paths(module.HERE));
//   auto callbacks = vorlang::update_callbacks(bus, [&] { return engine.settings(); },
//                                              [&] { return engine.call_running(); },
//                                              [&] { return updates->state(); });
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "support/json.h"
#include "vorlang/config/bus.h"

namespace vorlang {

// "glossary.tsv" in `here` (whether or not it exists), then every "glossary-*.tsv" there in
// ascending path order.
std::vector<std::filesystem::path> glossary_paths(const std::filesystem::path& here);

struct UpdateCallbacks {
  std::function<bool()> enabled;     // the settings value "updates" is not "off"
  std::function<void()> on_change;   // sends {"type": "update", "update": <state>}
  std::function<bool()> busy;        // a call or a replay is being recorded
};

UpdateCallbacks update_callbacks(Bus& bus, std::function<support::Json()> settings,
                                 std::function<bool()> call_running, std::function<support::Json()> state);

}  // namespace vorlang
