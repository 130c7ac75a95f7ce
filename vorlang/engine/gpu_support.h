// The GPU support pack as the engine handles it, and the graphics cards it lists: the pack's
// state for the page, the user's and the automatic download requests, what follows a finished
// download, and the card lists (each asked of the system at most once in its time window).
//
//   GpuSupport gpu(services, settings, models, state, signals);   // makes the download, if offered
//   support::Json offer = gpu.state();         // null: nothing to offer
//   gpu.fetch();                               // the user asked for it
//   gpu.arm_automatic();  gpu.fetch_automatically();   // start-up, once the engine runs
//
// Locks: cache_mu_ guards the two card lists, each refreshed outside the lock and stored whole;
// a leaf of the engine's lock order (vorlang/live/lock_order.h). The two request flags are atomics. Every
// public function is safe from any thread; the download calls back from its own thread.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/sync.h"
#include "vorlang/config/device.h"
#include "vorlang/engine/engine_signals.h"
#include "vorlang/engine/engine_state.h"
#include "vorlang/engine/model_switcher.h"
#include "vorlang/engine/services.h"
#include "vorlang/engine/settings_store.h"
#include "vorlang/live/lock_order.h"

namespace vorlang {

class GpuSupport {
 public:
  GpuSupport(const EngineServices& services, SettingsStore& settings, ModelSwitcher& models, EngineState& state,
             EngineSignals& signals);
  GpuSupport(const GpuSupport&) = delete;
  GpuSupport& operator=(const GpuSupport&) = delete;

  // The pack's state for the page; null when there is nothing to offer.
  support::Json state();
  // The user's request: starts the download when a usable card lacks the pack.
  void fetch();
  // From now on the pack may download by itself (start-up, once the engine runs).
  void arm_automatic() { automatic_ = true; }
  // Starts the download by itself when armed, wanted and useful.
  void fetch_automatically();
  // Whether the user asked for the pack; the processor chosen forgets the request.
  bool asked() const { return asked_.load(); }
  void remember_request() { asked_ = true; }
  void forget_request() { asked_ = false; }
  // The graphics cards the recognisers can use (listed again after 5 s).
  std::vector<Device> cards();

 private:
  void downloaded();  // the download finished: load the pack and move to a card

  const EngineServices& services_;
  SettingsStore& settings_;
  ModelSwitcher& models_;
  EngineState& state_;
  EngineSignals& signals_;
  std::shared_ptr<GpuPackDownload> download_;  // set by the constructor only
  std::atomic<bool> asked_{false};
  std::atomic<bool> automatic_{false};

  mutable support::RankedMutex cache_mu_{lock_order::leaf, "GpuSupport cache"};
  std::pair<double, std::vector<Device>> gpus_{0.0, {}};
  std::pair<double, support::Json> nvidia_{0.0, support::Json::array()};
};

}  // namespace vorlang
