/*
 * Each after() call makes a shared cancellable timer plus a background thread that waits on it,
 * then runs the callback only if the wait ran out without a cancel.
 */
#include "vorlang/web/timers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/thread.h"

namespace vorlang::web {
namespace {

class ThreadTimer : public PendingTimer {
 public:
  void cancel() override {
    {
      std::lock_guard guard(lock_);
      cancelled_ = true;
    }
    changed_.notify_all();
  }

  // Waits out `seconds`; true when the wait ended without a cancel.
  bool wait(double seconds) {
    std::unique_lock guard(lock_);
    // The predicate ignores spurious wakeups and ends the wait at once when cancel came before the
    // wait began.
    changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return cancelled_; });
    return !cancelled_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool cancelled_ = false;
};

class ThreadTimers : public Timers {
 public:
  std::shared_ptr<PendingTimer> after(double seconds, std::function<void()> fire) override {
    auto timer = std::make_shared<ThreadTimer>();
    // The lambda keeps its own shared_ptr copy, so the timer lives on even if the caller drops its
    // handle.
    support::start_background("timer", [timer, seconds, fire = std::move(fire)] {
      if (timer->wait(seconds)) fire();
    });
    return timer;
  }
};

}  // namespace

std::shared_ptr<Timers> thread_timers() { return std::make_shared<ThreadTimers>(); }

}  // namespace vorlang::web
