// The "settings" event: the cleaned settings with everything the page needs to offer choices
// for them on this machine and in this state of the engine.
#include <cstdio>

#include "support/log.h"
#include "vorlang/config/constants.h"
#include "vorlang/config/tables.h"
#include "vorlang/engine/listener.h"

namespace vorlang {
namespace {

using support::Json;

std::string gpu_label(const Device& d) {
  char sizes[96];
  std::snprintf(sizes, sizeof sizes, " (%.0f GB, %.1f GB free)", d.total, d.free);
  return d.name + sizes;
}

// An optional component's answer; its error is logged and reads as null, so the event still goes out.
template <typename Get>
Json optional_part(const char* what, Get get) {
  try {
    return get();
  } catch (const std::exception& e) {
    support::log::warning("%s: %s", what, e.what());
    return nullptr;
  }
}

}  // namespace

Json Listener::settings_state() {
  const auto offered = levels_now();
  const auto m = model();
  const auto p = pending();
  const auto s = settings();
  const auto ins = live()->inputs();
  std::shared_ptr<Input> shared;
  for (const auto& input : ins) {
    if (!input->speaker && !input->far) {
      shared = input;
      break;
    }
  }

  Json event = Json::object();
  event["type"] = "settings";
  event["settings"] = s ? *s : Json::object();
  event["os"] = services.os;
  Json languages = Json::object();
  for (const auto& language : LANGUAGES) {
    const std::string code(language.code);
    const std::string name(language.name);
    const bool voice = voices->available(code);
    Json entry{{"name", name}, {"voice", voice}, {"euro", language.euro}};
    if (!voice) entry["hint"] = services.no_voice_hint(name);
    languages[code] = entry;
  }
  event["languages"] = languages;
  Json levels = Json::array();
  for (const auto& id : offered) levels.push_back(Json{{"id", id}, {"label", level_label(id)}});
  event["levels"] = levels;
  event["level"] = m.level;
  event["loading"] = p.loading;
  Json translators = Json::array();
  for (const auto& entry : m.translators) translators.push_back(entry.first);
  if (translators.empty()) translators.push_back("local");
  event["translators"] = translators;
  const auto who = speakers();
  event["voices"] = who != nullptr && who->has_extractor();
  event["roomphone"] = !shared || shared->rate.load() == MIC_RATE;
  event["computer"] = services.computer_offered();
  Json mics = Json::array();
  for (const auto& input : ins) mics.push_back(input->label());
  event["mics"] = mics;
  const auto listed = cards();
  Json gpus = Json::array();
  for (const auto& card : listed) gpus.push_back(Json{{"id", card.bus}, {"label", gpu_label(card)}});
  event["gpus"] = gpus;
  event["auto_gpu"] = services.pick_device ? services.pick_device("", listed).short_name() : CPU.short_name();
  event["gpu_pack"] = optional_part("GPU support state", [&] { return gpu_pack_state(); });
  // The device being loaded while a switch is pending, else the one in use (a failed switch
  // to another device must not go on naming that device).
  event["on"] = m.hw ? (!p.loading.empty() && p.loading_hw ? p.loading_hw : m.hw)->dev.short_name() : "";
  const auto updater = updates();
  event["update"] = updater ? optional_part("update state", [&] { return updater->state(); }) : Json();
  event["label"] = label();
  return event;
}

std::vector<Device> Listener::cards() {
  const double now = services.clock->now();
  {
    std::lock_guard lock(cache_mu_);
    if (now - gpus_.first <= 5.0) return gpus_.second;
  }
  auto listed = services.list_gpus();
  std::lock_guard lock(cache_mu_);
  gpus_ = {now, listed};
  return listed;
}

}  // namespace vorlang
