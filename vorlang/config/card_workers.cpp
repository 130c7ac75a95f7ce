#include "vorlang/config/card_workers.h"

#include <map>
#include <mutex>
#include "support/sync.h"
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

  void submit(std::function<void()> job) { jobs_.put(std::move(job)); }

  // The key of the worker whose thread is running; null on other threads.
  static thread_local const Key* current;

 private:
  [[noreturn]] void serve() {
    for (;;) {
      jobs_.take()();  // a packaged task: its error travels to the caller
    }
  }

  const Key key_;
  support::BlockingQueue<std::function<void()>> jobs_;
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
