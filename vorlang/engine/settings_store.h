// The settings in force and what is built straight from them: the speaker identification and
// the spoken outputs. Each application or edit publishes a whole new immutable object, so a
// reader's copy never changes under it; writes to the settings file are serialised with every
// change, so an older object is never saved after a newer one.
//
//   SettingsStore store(services, voices, rendered);
//   store.apply(posted, translator_names, [&](const Json& old, const Json& now) { /* react */ });
//   std::string screen = store.text("screen");
//   store.edit([](Json& s) { s["effort"] = "base"; });
//   std::string why = store.save();             // "" when saved
//
// Locks (their place in the engine's one lock order is in vorlang/live/lock_order.h):
//   apply_mu_     serialises apply, edit, save and rebuilding the outputs; held while the
//                 `after` hook of an application runs, which may take any leaf lock.
//   settings_mu_, outputs_mu_, speakers_mu_: leaves guarding one pointer or list each.
// Every reader is safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/sync.h"
#include "vorlang/engine/services.h"
#include "vorlang/live/lock_order.h"
#include "vorlang/output/rendered.h"

namespace vorlang {

using SettingsPtr = std::shared_ptr<const support::Json>;
using OutputList = std::vector<std::shared_ptr<SpokenOutput>>;

// The input layout summary of a settings object: equal summaries open the same inputs.
support::Json input_layout(const support::Json& settings);
// Whether a key differs between two settings objects (a missing key differs from every value;
// maps compare regardless of the order of their keys).
bool setting_changed(const support::Json& before, const support::Json& now, const char* key);
// Whether two settings objects open different inputs.
bool layout_changed(const support::Json& before, const support::Json& now);

class SettingsStore {
 public:
  // What an application does once the new object is in force: (settings before, settings now).
  using AfterApply = std::function<void(const support::Json& before, const support::Json& now)>;

  SettingsStore(const EngineServices& services, std::shared_ptr<VoiceLookup> voices,
                std::shared_ptr<Rendered> rendered);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Cleans and completes `posted` and publishes it whole, with a translator among
  // `translator_names()` (when that list is not empty). A speaker model or output that cannot
  // be built throws before anything changes. `after` runs under the apply lock.
  void apply(const support::Json& posted, const std::function<std::vector<std::string>()>& translator_names,
             const AfterApply& after);
  // Changes keys of the settings in force: a new object is made, changed and published.
  void edit(const std::function<void(support::Json&)>& change);
  // Writes the settings in force to the settings file; answers why it could not, "" when it did.
  std::string save();

  // The settings in force (null before the first application).
  SettingsPtr current() const;
  // A text setting in force; "" before the first application or when it is not text.
  std::string text(const char* key) const;
  std::vector<std::string> names() const;  // the speakers' names, in order
  std::vector<std::string> langs() const;  // the call's languages
  // The language a line in `src` is translated into.
  std::string target_for(const std::string& src) const;

  OutputList outputs() const;
  // Test speakers: every output from now on writes its clips into `folder`; the outputs in
  // force are closed and built again.
  void use_test_speakers(std::filesystem::path folder);
  std::shared_ptr<Speakers> speakers() const;
  // The speaker identification of a new call, which replaces the one in force: the same speakers
  // and voice model, nothing learnt. The voice model is opened when the speaker list is applied,
  // never here, so a call start does not wait seconds for it.
  std::shared_ptr<Speakers> afresh_speakers();

 private:
  OutputList make_outputs(const support::Json& s);  // under apply_mu_
  void replace_outputs(OutputList next);            // under apply_mu_
  void publish(SettingsPtr next);
  void set_speakers(std::shared_ptr<Speakers> speakers);

  const EngineServices& services_;
  const std::shared_ptr<VoiceLookup> voices_;
  const std::shared_ptr<Rendered> rendered_;

  mutable support::RankedMutex apply_mu_{lock_order::apply, "SettingsStore apply"};
  std::optional<std::filesystem::path> fake_out_;  // guarded by apply_mu_
  mutable support::RankedMutex settings_mu_{lock_order::leaf, "SettingsStore settings"};
  SettingsPtr settings_;
  mutable support::RankedMutex outputs_mu_{lock_order::leaf, "SettingsStore outputs"};
  OutputList outputs_;
  mutable support::RankedMutex speakers_mu_{lock_order::leaf, "SettingsStore speakers"};
  std::shared_ptr<Speakers> speakers_;
};

}  // namespace vorlang
