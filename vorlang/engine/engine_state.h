// The engine's own state as the page sees it: the phase ("starting", "ready", "error") and its
// problem, the pause, the backlog last shown, the update component, and the view of the live
// call pipeline (inputs, call, lines), which start-up replaces once the pipeline is made.
//
//   EngineState state(std::make_shared<StandaloneLive>());
//   state.set_live(pipeline_view);               // start-up, once the pipeline is made
//   if (auto call = state.live()->call()) ...;
//   state.set_failed("no translator");           // phase "error"
//
// Locks: mutex_, a leaf of the engine's lock order (vorlang/live/lock_order.h). The pause and the backlog are
// atomics. Every function is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "support/sync.h"
#include "vorlang/engine/live_view.h"
#include "vorlang/engine/update_component.h"
#include "vorlang/live/lock_order.h"

namespace vorlang {

class EngineState {
 public:
  explicit EngineState(std::shared_ptr<LiveView> live);
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  std::string phase() const;
  std::string problem() const;
  void set_ready();
  void set_failed(const std::string& problem);

  bool paused() const { return paused_.load(); }
  void set_paused(bool paused) { paused_ = paused; }
  // The backlog the last "status" event showed.
  int64_t behind_shown() const { return behind_shown_.load(); }
  void set_behind_shown(int64_t behind) { behind_shown_ = behind; }

  std::shared_ptr<LiveView> live() const;
  void set_live(std::shared_ptr<LiveView> live);  // a null view is ignored
  std::shared_ptr<UpdateComponent> updates() const;
  void set_updates(std::shared_ptr<UpdateComponent> updates);

 private:
  mutable support::RankedMutex mutex_{lock_order::leaf, "EngineState"};
  std::string phase_ = "starting";
  std::string problem_;
  std::shared_ptr<LiveView> live_;
  std::shared_ptr<UpdateComponent> updates_;
  std::atomic<bool> paused_{false};
  std::atomic<int64_t> behind_shown_{0};
};

}  // namespace vorlang
