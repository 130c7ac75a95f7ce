/*
 * Keeps the phase, problem, live view and update component behind one leaf mutex. Each getter
 * returns a copy taken under that mutex, so callers hold no lock afterwards.
 */
#include "vorlang/engine/engine_state.h"

namespace vorlang {

EngineState::EngineState(std::shared_ptr<LiveView> live) : live_(std::move(live)) {}

std::string EngineState::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

std::string EngineState::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

// The earlier problem text is kept; only the phase changes.
void EngineState::set_ready() {
  std::lock_guard lock(mutex_);
  phase_ = "ready";
}

// Phase and problem change under one lock, so a reader never sees "error" without its problem.
void EngineState::set_failed(const std::string& problem) {
  std::lock_guard lock(mutex_);
  phase_ = "error";
  problem_ = problem;
}

std::shared_ptr<LiveView> EngineState::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

void EngineState::set_live(std::shared_ptr<LiveView> live) {
  std::lock_guard lock(mutex_);
  if (live) live_ = std::move(live);
}

std::shared_ptr<UpdateComponent> EngineState::updates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

void EngineState::set_updates(std::shared_ptr<UpdateComponent> updates) {
  std::lock_guard lock(mutex_);
  updates_ = std::move(updates);
}

}  // namespace vorlang
