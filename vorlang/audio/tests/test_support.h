// Helpers for the audio tests: a virtual clock that a test moves forward, captured log lines
// and scoped environment variables.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/testing/fake_env.h"
#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"
#include "vorlang/audio/clock.h"

namespace vorlang::testing {

// Time moves only when a thread sleeps, and never beyond the horizon the test has set: a
// sleeper that would pass it waits until the test moves the horizon on (or releases the clock).
class ManualClock : public Clock {
 public:
  explicit ManualClock(double start = 1000.0) : now_(start), horizon_(start) {}
  ~ManualClock() override { release(); }

  double now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void sleep(double seconds) override {
    std::unique_lock lock(mutex_);
    const double target = now_ + std::max(0.0, seconds);
    if (target > horizon_ && !released_) {
      ++blocked_;
      blocked_target_ = target;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ || target <= horizon_; });
      --blocked_;
    }
    now_ = std::max(now_, target);
  }

  // Lets sleepers run up to `horizon`, and returns once the one sleeper waits beyond it.
  void run_until(double horizon) {
    std::unique_lock lock(mutex_);
    horizon_ = horizon;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_ > 0 && blocked_target_ > horizon_; });
  }

  // Ends every wait for good (so feeder threads can finish).
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  double now_;
  double horizon_;
  int blocked_ = 0;
  double blocked_target_ = 0.0;
  bool released_ = false;
};

// Releases the clock when it goes out of scope: declared after a source whose destructor
// joins its thread, it lets that thread finish its sleep first.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
  ~ReleaseOnExit() { clock_->release(); }

 private:
  std::shared_ptr<ManualClock> clock_;
};

using support::testing::LogCapture;
using support::testing::ScopedEnv;

}  // namespace vorlang::testing
