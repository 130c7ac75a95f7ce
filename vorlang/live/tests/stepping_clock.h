// A clock for single-threaded timing tests: sleeping moves time on at once.
//
//   auto clock = std::make_shared<SteppingClock>(100.0);
//   clock->sleep(0.05);        // now() is 100.05, and sleeps counts 1
//   clock->set(103.0);         // jump to a moment
#pragma once

#include <mutex>

#include "support/clock.h"

namespace vorlang::live::testing {

class SteppingClock : public support::Clock {
 public:
  explicit SteppingClock(double start = 1000.0) : now_(start) {}
  double now() override {
    std::lock_guard lock(lock_);
    return now_;
  }
  void sleep(double seconds) override {
    std::lock_guard lock(lock_);
    ++sleeps;
    if (seconds > 0) now_ += seconds;
  }
  void set(double t) {
    std::lock_guard lock(lock_);
    now_ = t;
  }
  int sleeps = 0;

 private:
  std::mutex lock_;
  double now_;
};

}  // namespace vorlang::live::testing
