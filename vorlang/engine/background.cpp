/*
 * Runs named threads and counts those still running. On exit each thread records its id and lowers
 * the count under the mutex, and the next start or the destructor joins the recorded threads.
 * wait_idle blocks on the condition until the count reaches zero.
 */
#include "vorlang/engine/background.h"

#include "support/log.h"
#include "support/thread.h"

namespace vorlang {

// Waits for all threads before joining the finished ones, so no thread is left unjoined.
BackgroundThreads::~BackgroundThreads() {
  wait_idle();
  std::unique_lock lock(mutex_);
  reap(lock);
}

void BackgroundThreads::start(const std::string& name, std::function<void()> body) {
  std::unique_lock lock(mutex_);
  reap(lock);
  // Counted before the thread starts, so a wait_idle called right after start cannot see zero too
  // early.
  ++running_;
  // Done's destructor runs whether body returns or throws, so the count drops and waiters wake in
  // both cases.
  threads_.push_back(support::start_thread(name, [this, body = std::move(body)] {
    struct Done {
      BackgroundThreads* self;
      ~Done() {
        std::lock_guard lock(self->mutex_);
        self->finished_.push_back(std::this_thread::get_id());
        --self->running_;
        self->idle_.notify_all();
      }
    } done{this};
    body();
  }));
}

void BackgroundThreads::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

std::size_t BackgroundThreads::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// Joins the threads that have said they are done; they end right after saying so.
void BackgroundThreads::reap(std::unique_lock<support::RankedMutex>&) {
  for (auto id : finished_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == id) {
        // The join returns promptly: the thread recorded its id under the lock that reap now
        // holds, and has nothing left to do after releasing it.
        it->join();
        threads_.erase(it);
        break;
      }
    }
  }
  finished_.clear();
}

}  // namespace vorlang
