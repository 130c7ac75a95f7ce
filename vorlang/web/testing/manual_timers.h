// Timers for tests: nothing fires until the test moves time on, and then on the test's thread.
//
//   auto timers = std::make_shared<vorlang::web::testing::ManualTimers>();
//   Lifeline lifeline(bus, stop, true, {}, timers);
//   timers->advance(119.0);   // nothing yet
//   timers->advance(1.0);     // the first-page timer fires
#pragma once

#include <mutex>
#include <vector>

#include "vorlang/web/timers.h"

namespace vorlang::web::testing {

class ManualTimers : public Timers {
 public:
  std::shared_ptr<PendingTimer> after(double seconds, std::function<void()> fire) override;
  // Moves time on by `seconds`, firing each timer that falls due, in order.
  void advance(double seconds);
  // The delays of the timers still pending, counted from when each was armed.
  std::vector<double> pending() const;
  double now() const;

 private:
  struct Timer;
  mutable std::mutex lock_;
  double now_ = 0.0;
  std::vector<std::shared_ptr<Timer>> timers_;
};

}  // namespace vorlang::web::testing
