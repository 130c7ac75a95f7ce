// A clock for tests of timing code: time moves only when a thread sleeps, and never past the
// horizon the test has set.
//
//   auto clock = std::make_shared<support::testing::ManualClock>();
//   FileSource source(path, clock);
//   clock->run_until(1003.0);  // returns once the feeder sleeps beyond it
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/clock.h"

namespace support::testing {

// Time moves only when a thread sleeps, and never beyond the horizon the test has set: a
// sleeper that would pass it waits until the test moves the horizon on (or releases the clock).
class ManualClock : public support::Clock {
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

}  // namespace support::testing
