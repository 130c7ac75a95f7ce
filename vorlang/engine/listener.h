// The interpretation engine: a small object that makes and joins the parts that hold the
// models, settings, state and threads of the running program, and does what spans several of
// them (applying settings, the start, a failed start). Each part owns its state and its locks:
//   SettingsStore  (settings_store.h)  the settings in force, the speakers and the outputs
//   ModelSwitcher  (model_switcher.h)  the recogniser and translators, level and device switches
//   LanguagePrep   (language_prep.h)   the call's languages readied, parked lines retried
//   GpuSupport     (gpu_support.h)     the GPU support pack and the card lists
//   EngineState    (engine_state.h)    phase, pause, update component, the live pipeline's view
//   EngineEvents   (engine_events.h)   the "settings", "status", "call" and "note" events
// The live call pipeline (vorlang/live) reaches the engine through its own host
// interface, and the engine reads the pipeline through LiveView.
//
//   Listener engine(bus, glossary, outdir, load_settings(), services);
//   engine.attach(ear, {{"local", local}, {"claude", claude}}, hw, "base");
//   engine.apply_settings(posted);                // from a page request thread
//   engine.models().set_level("small");           // returns at once; "load-model" builds it
//   bus->send(engine.events().status_event());
//
// Locks: every part's locks, and the live pipeline's, have their row in the one lock order in
// vorlang/live/lock_order.h, which debug and ThreadSanitizer builds check. The
// "load-model" thread takes pipeline locks under the build lock: its events read the pipeline
// through the live view.
//
// Threads: every public function may be called from any thread. The engine's background
// threads ("load-model", "prefetch", "prepare-languages", "fetch-*") and the retry pool end
// before the destructor returns.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/json.h"
#include "vorlang/config/bus.h"
#include "vorlang/engine/background.h"
#include "vorlang/engine/engine_events.h"
#include "vorlang/engine/engine_signals.h"
#include "vorlang/engine/engine_state.h"
#include "vorlang/engine/gpu_support.h"
#include "vorlang/engine/language_prep.h"
#include "vorlang/engine/live_view.h"
#include "vorlang/engine/model_switcher.h"
#include "vorlang/engine/services.h"
#include "vorlang/engine/settings_store.h"
#include "vorlang/output/rendered.h"
#include "vorlang/translation/glossary.h"

namespace vorlang {

class Listener : private EngineSignals {
 public:
  // `settings` as read from the settings file, not yet cleaned. Applies it (speakers and
  // outputs are built; no input is opened). Errors reach the caller.
  Listener(std::shared_ptr<Bus> bus, std::shared_ptr<Glossary> glossary, std::filesystem::path outdir,
           const support::Json& settings, EngineServices services, std::shared_ptr<LiveView> live = nullptr);
  ~Listener() override;  // waits for the engine's background threads
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Applies a whole settings object, or throws having changed nothing when the speaker model or
  // an output cannot be built; then switches device, prepares languages and reopens inputs as
  // the change asks.
  void apply_settings(const support::Json& settings);
  // The hand-over of the recogniser and translators at start: phase "ready".
  void attach(std::shared_ptr<Ear> ear, TranslatorTable translators, HardwarePtr hw = nullptr,
              const std::string& level = "");
  // The start failed: phase "error" with the problem for the page.
  void fail(const std::string& problem);
  // Waits until every background thread of the engine, and the retry pool, is idle.
  void wait_idle();

  SettingsStore& settings() { return settings_; }
  ModelSwitcher& models() { return models_; }
  LanguagePrep& languages() { return languages_; }
  GpuSupport& gpu() { return gpu_; }
  EngineState& state() { return state_; }
  EngineEvents& events() { return events_; }

  // Set once by the constructor.
  const std::shared_ptr<Bus> bus;
  const std::shared_ptr<Glossary> glossary;
  const std::filesystem::path outdir;
  const EngineServices services;
  const std::shared_ptr<Rendered> rendered;
  const std::shared_ptr<VoiceLookup> voices;

 private:
  void send_settings() override;
  void send_status() override;
  void note(const std::string& text) override;
  void after_apply(const support::Json& before, const support::Json& now);

  // First made, last gone: the destructor waits for the threads before any part goes.
  BackgroundThreads threads_;
  EngineState state_;
  SettingsStore settings_;
  ModelSwitcher models_;
  LanguagePrep languages_;
  EngineEvents events_;  // reads gpu_, which it is made before; it is not called until both exist
  GpuSupport gpu_;
};

}  // namespace vorlang
