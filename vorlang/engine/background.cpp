#include "vorlang/engine/background.h"

#include "support/log.h"
#include "support/thread.h"

namespace vorlang {

BackgroundThreads::~BackgroundThreads() {
  wait_idle();
  std::unique_lock lock(mutex_);
  reap(lock);
}

void BackgroundThreads::start(const std::string& name, std::function<void()> body) {
  std::unique_lock lock(mutex_);
  reap(lock);
  ++running_;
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
void BackgroundThreads::reap(std::unique_lock<std::mutex>&) {
  for (auto id : finished_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == id) {
        it->join();
        threads_.erase(it);
        break;
      }
    }
  }
  finished_.clear();
}

WorkerPool::WorkerPool(std::size_t workers, const std::string& name) {
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.push_back(support::start_thread(name + "-" + std::to_string(i), [this] { work(); }));
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

std::size_t WorkerPool::queued() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      support::log::exception("translation job failed");
    }
    lock.lock();
    --busy_;
    changed_.notify_all();
  }
}

}  // namespace vorlang
