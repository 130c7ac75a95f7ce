// One-shot timers that can be cancelled, behind a seam so that code which waits for minutes
// (the lifeline) is tested on a clock that the test moves.
//
//   auto timers = vorlang::web::thread_timers();
//   auto pending = timers->after(10.0, [] { stop_the_program(); });
//   pending->cancel();   // the callback will not run (unless it already started)
#pragma once

#include <functional>
#include <memory>

namespace vorlang::web {

class PendingTimer {
 public:
  virtual ~PendingTimer() = default;
  virtual void cancel() = 0;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // Calls `fire` once, `seconds` from now, on a background thread, unless cancelled first.
  virtual std::shared_ptr<PendingTimer> after(double seconds, std::function<void()> fire) = 0;
};

// Real timers: one background thread per armed timer, which ends as soon as it fires or is
// cancelled, so timers replaced often leave no sleeping threads behind.
std::shared_ptr<Timers> thread_timers();

}  // namespace vorlang::web
