// Wall-clock time and sleeping, injectable so timing tests run without real waits.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

namespace vorlang {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock seconds since the epoch.
  virtual double now() = 0;
  // Sleeps `seconds` (nothing when not positive).
  virtual void sleep(double seconds) = 0;
};

class SystemClock : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

inline std::shared_ptr<Clock> system_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace vorlang
