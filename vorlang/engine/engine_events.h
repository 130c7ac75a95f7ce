// The engine's events for the page, the phone link and the live pipeline, built from the parts'
// state: "settings" (the settings with every choice the page offers on this machine), "status",
// "call" and "note", the recent-transcript context, and the callbacks of the update component.
// It holds no state of its own and reads each part through its public functions.
//
//   EngineEvents events(bus, outdir, services, voices, settings, models, gpu, state);
//   bus->send(events.settings_event());
//   events.send_status();                        // also records the backlog shown
//   events.note(download_progress_text("the Parakeet speech model", 0.5));
//
// Locks: none of its own; each read takes one leaf lock of a part at a time (vorlang/live/lock_order.h).
// Every function is safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/json.h"
#include "vorlang/config/bus.h"
#include "vorlang/engine/engine_state.h"
#include "vorlang/engine/gpu_support.h"
#include "vorlang/engine/model_switcher.h"
#include "vorlang/engine/services.h"
#include "vorlang/engine/settings_store.h"

namespace vorlang {

// The progress notes' text: "Downloading <label> (first time only): <percent>%".
std::string download_progress_text(const std::string& label, double fraction);

class EngineEvents {
 public:
  EngineEvents(std::shared_ptr<Bus> bus, std::filesystem::path outdir, const EngineServices& services,
               std::shared_ptr<VoiceLookup> voices, SettingsStore& settings, ModelSwitcher& models, GpuSupport& gpu,
               EngineState& state);
  EngineEvents(const EngineEvents&) = delete;
  EngineEvents& operator=(const EngineEvents&) = delete;

  support::Json settings_event();
  support::Json status_event() const;
  support::Json call_event() const;
  // The first problem of an input, "" when every input is well.
  std::string mic_problem() const;
  // The last eight lines of the call by sequence, as "<speaker>: <text>".
  std::vector<std::string> context() const;

  void send_settings();
  void send_status();
  void note(const std::string& text);
  // The callbacks start-up hands to the update component it makes.
  UpdateCallbacks update_callbacks();

 private:
  const std::shared_ptr<Bus> bus_;
  const std::filesystem::path outdir_;
  const EngineServices& services_;
  const std::shared_ptr<VoiceLookup> voices_;
  SettingsStore& settings_;
  ModelSwitcher& models_;
  GpuSupport& gpu_;
  EngineState& state_;
};

}  // namespace vorlang
