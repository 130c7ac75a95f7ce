/*
 * Runs queued jobs on a fixed set of worker threads in submission order. Jobs wait in jobs_ under
 * one lock; a worker pops one and counts it in running_ while it runs, then signals idle_ once the
 * queue is empty and nothing runs. shutdown sets closing_, wakes every worker and joins them.
 */
#include "vorlang/live/task_pool.h"

#include "support/log.h"
#include "support/thread.h"

namespace vorlang::live {

TaskPool::TaskPool(const std::string& name, std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i)
    threads_.push_back(support::start_thread(name + "-" + std::to_string(i), [this] { run(); }));
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(lock_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

std::size_t TaskPool::pending() const {
  std::lock_guard lock(lock_);
  return jobs_.size() + running_;
}

void TaskPool::wait_idle() {
  std::unique_lock lock(lock_);
  idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void TaskPool::shutdown() {
  {
    std::lock_guard lock(lock_);
    closing_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void TaskPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(lock_);
      ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      // Returns only once the queue is empty, so closing still runs every job already queued.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
    }
    try {
      job();
    } catch (...) {
      support::log::exception("pool job failed");
    }
    std::lock_guard lock(lock_);
    // idle_ is signalled only when this was the last running job and no job waits.
    if (--running_ == 0 && jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace vorlang::live
