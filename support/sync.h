// Hand-over between threads: an unbounded blocking queue that counts unfinished tasks, and an
// event (a flag that threads can wait on).
//
//   support::BlockingQueue<Job> work;
//   work.put(job);                                  // producer
//   Job job = work.take(); run(job); work.task_done();  // consumer
//   if (work.unfinished() == 0) ...                 // every job put has been done
//
//   support::Event stop;
//   while (!stop.wait(0.5)) tick();                 // another thread calls stop.set()
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace support {

template <typename T>
class BlockingQueue {
 public:
  // Never waits: the queue has no bound.
  void put(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      ++unfinished_;
    }
    ready_.notify_one();
  }

  // The oldest item, waiting as long as it takes.
  T take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty(); });
    return pop(lock);
  }

  // The oldest item, waiting at most `timeout` for one; none when none came in time.
  std::optional<T> get(std::chrono::duration<double> timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
    return std::optional<T>(pop(lock));
  }

  std::optional<T> try_get() { return get(std::chrono::duration<double>(0)); }

  // Marks one taken item as dealt with. Throws std::logic_error when more are marked than
  // were put.
  void task_done() {
    std::lock_guard lock(mutex_);
    if (unfinished_ == 0) throw std::logic_error("task_done() called more times than items were put");
    --unfinished_;
  }

  // Items put and not yet marked done (queued or being worked on).
  std::size_t unfinished() const {
    std::lock_guard lock(mutex_);
    return unfinished_;
  }

  // Items waiting in the queue.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  T pop(std::unique_lock<std::mutex>&) {
// GCC 12 wrongly reports a moved-from variant's vector as uninitialised here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    T item(std::move(items_.front()));
#pragma GCC diagnostic pop
    items_.pop_front();
    return item;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  std::size_t unfinished_ = 0;
};

// A flag threads can wait on; set stays set until cleared.
class Event {
 public:
  void set();
  void clear();
  bool is_set() const;
  // True when the event is set, waiting at most `seconds` for it.
  bool wait(double seconds);
  // Waits until the event is set.
  void wait();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace support
