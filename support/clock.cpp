/*
 * Implements the real clock with the system wall clock and thread sleeps. system_clock hands every
 * caller one shared instance, built on first use.
 */
#include "support/clock.h"

#include <chrono>
#include <thread>

namespace support {

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double SystemClock::now() { return wall_seconds(); }

void SystemClock::sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::shared_ptr<Clock> system_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace support
