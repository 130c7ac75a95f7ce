/*
 * Keeps each piece of the engine's view of the live call under one mutex, for use when no pipeline
 * is running. Setters replace a value, and getters return copies, so readers never see a value
 * while it changes.
 */
#include "vorlang/engine/live_view.h"

namespace vorlang {

std::vector<std::shared_ptr<Input>> StandaloneLive::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

std::shared_ptr<Call> StandaloneLive::call() const {
  std::lock_guard lock(mutex_);
  return call_;
}

bool StandaloneLive::call_waiting() const {
  std::lock_guard lock(mutex_);
  return call_waiting_;
}

std::size_t StandaloneLive::behind() const {
  std::lock_guard lock(mutex_);
  return behind_;
}

std::vector<double> StandaloneLive::lags() const {
  std::lock_guard lock(mutex_);
  return {lags_.begin(), lags_.end()};
}

void StandaloneLive::clear_lags() {
  std::lock_guard lock(mutex_);
  lags_.clear();
}

// Returns a copy of the lines as the last set_lines left them.
std::vector<LineData> StandaloneLive::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<std::filesystem::path> StandaloneLive::source_file() const {
  std::lock_guard lock(mutex_);
  return source_file_;
}

void StandaloneLive::set_inputs(std::vector<std::shared_ptr<Input>> inputs) {
  std::lock_guard lock(mutex_);
  inputs_ = std::move(inputs);
}

void StandaloneLive::set_call(std::shared_ptr<Call> call) {
  std::lock_guard lock(mutex_);
  call_ = std::move(call);
}

void StandaloneLive::set_call_waiting(bool waiting) {
  std::lock_guard lock(mutex_);
  call_waiting_ = waiting;
}

void StandaloneLive::set_behind(std::size_t n) {
  std::lock_guard lock(mutex_);
  behind_ = n;
}

void StandaloneLive::add_lag(double seconds) {
  std::lock_guard lock(mutex_);
  // Keeps at most 12 delays: the 13th pushes out the oldest.
  if (lags_.size() == 12) lags_.pop_front();
  lags_.push_back(seconds);
}

void StandaloneLive::set_lines(std::vector<LineData> lines) {
  std::lock_guard lock(mutex_);
  lines_ = std::move(lines);
}

void StandaloneLive::set_source_file(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(mutex_);
  source_file_ = std::move(file);
}

}  // namespace vorlang
