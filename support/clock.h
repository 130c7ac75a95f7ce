// Wall-clock time and sleeping, injectable so timing code runs in tests without real waits
// (support/testing/manual_clock.h is the test clock).
//
//   explicit FileSource(std::string path, std::shared_ptr<support::Clock> clock = support::system_clock());
//   clock_->sleep(0.03);
#pragma once

#include <memory>

namespace support {

// Wall-clock seconds since the epoch.
double wall_seconds();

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
  double now() override;
  void sleep(double seconds) override;
};

// The one real clock, shared.
std::shared_ptr<Clock> system_clock();

}  // namespace support
