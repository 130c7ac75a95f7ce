#include "vorlang/config/card_workers.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include "support/thread.h"

namespace vorlang {
namespace {

using Key = std::pair<std::string, int>;

class Worker {
 public:
  explicit Worker(const Key& key) : key_(key) {
    support::start_background(card_thread_name(key.first, key.second), [this] {
      current = &key_;
      serve();
    });
  }

  void submit(std::function<void()> job) {
    {
      std::lock_guard hold(lock_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  // The key of the worker whose thread is running; null on other threads.
  static thread_local const Key* current;

 private:
  [[noreturn]] void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock hold(lock_);
        ready_.wait(hold, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();  // a packaged task: its error travels to the caller
    }
  }

  const Key key_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

thread_local const Key* Worker::current = nullptr;

// Workers live as long as the process: they are never removed or stopped.
std::mutex& card_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<Key, Worker*>& card_threads() {
  static auto* workers = new std::map<Key, Worker*>;
  return *workers;
}

}  // namespace

std::string card_thread_name(const std::string& use, int index) { return use + "-card" + std::to_string(index); }

namespace detail {

void run_on_card(const std::string& use, int index, std::function<void()> job) {
  Key key{use, index};
  if (Worker::current && *Worker::current == key) {
    job();
    return;
  }
  Worker* worker;
  {
    std::lock_guard hold(card_lock());
    Worker*& slot = card_threads()[key];
    if (!slot) slot = new Worker(key);
    worker = slot;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  worker->submit([&job, &done] {
    try {
      job();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

}  // namespace detail
}  // namespace vorlang
