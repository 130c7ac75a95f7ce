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
//
// And a mutex with a place in a lock order, with its condition variable:
//
//   support::RankedMutex state_mu_{3, "Owner state"};   // rank 3 in the owner's written order
//   support::RankedCondition changed_;
//   std::unique_lock lock(state_mu_);                  // aborts if a lock of rank >= 3 is held
//   changed_.wait(lock, [&] { return ready_; });
//
// Thread rules: every function of these classes may be called from any thread. A RankedMutex
// is not recursive: taking it again on the same thread aborts like any other lock out of order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>

// The rank check runs in debug and ThreadSanitizer builds; a release build takes the plain mutex.
#if !defined(NDEBUG) || defined(__SANITIZE_THREAD__)
#define SUPPORT_LOCK_RANKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SUPPORT_LOCK_RANKS 1
#endif
#endif
#ifndef SUPPORT_LOCK_RANKS
#define SUPPORT_LOCK_RANKS 0
#endif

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

// A mutex with a rank: a thread may take it only while every ranked mutex it holds has a lower
// rank. A thread that takes one whose rank is not greater than that of a ranked mutex it already
// holds aborts, naming both, the first time the code runs so, not only when two threads happen
// to deadlock. Mutexes that share a rank (the leaves of an order) are never held together.
// Unranked mutexes (std::mutex) are not looked at.
// The rank and name of a lock, and the check a thread makes before taking it.
class LockRank {
 public:
  constexpr LockRank(int rank, const char* name) noexcept : rank_(rank), name_(name) {}
  int rank() const { return rank_; }
  const char* name() const { return name_; }

 protected:
#if SUPPORT_LOCK_RANKS
  void check() const;  // aborts when this thread holds a ranked lock of this rank or above
  void held() const;
  void released() const;
#else
  void check() const {}
  void held() const {}
  void released() const {}
#endif

 private:
  const int rank_;
  const char* const name_;
};

class RankedMutex : public LockRank {
 public:
  RankedMutex(int rank, const char* name) noexcept : LockRank(rank, name) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock() {
    check();
    mutex_.lock();
    held();
  }
  bool try_lock() {
    check();
    if (!mutex_.try_lock()) return false;
    held();
    return true;
  }
  void unlock() {
    released();
    mutex_.unlock();
  }

 private:
  friend class RankedCondition;

  std::mutex mutex_;
};

// A shared mutex with a rank: shared and exclusive holds alike count for the order.
class RankedSharedMutex : public LockRank {
 public:
  RankedSharedMutex(int rank, const char* name) noexcept : LockRank(rank, name) {}
  RankedSharedMutex(const RankedSharedMutex&) = delete;
  RankedSharedMutex& operator=(const RankedSharedMutex&) = delete;

  void lock() {
    check();
    mutex_.lock();
    held();
  }
  void unlock() {
    released();
    mutex_.unlock();
  }
  void lock_shared() {
    check();
    mutex_.lock_shared();
    held();
  }
  void unlock_shared() {
    released();
    mutex_.unlock_shared();
  }

 private:
  std::shared_mutex mutex_;
};

// True when this build checks lock ranks.
inline constexpr bool lock_ranks_checked = SUPPORT_LOCK_RANKS != 0;

// The condition variable of a RankedMutex. While a thread waits, the mutex is not held and does
// not count against the locks it takes; it is checked again when the wait takes it back.
class RankedCondition {
 public:
  void notify_one() noexcept { changed_.notify_one(); }
  void notify_all() noexcept { changed_.notify_all(); }

  template <typename Predicate>
  void wait(std::unique_lock<RankedMutex>& lock, Predicate ready) {
    Unranked inner(lock);
    changed_.wait(inner.lock, std::move(ready));
  }

  // False when `ready` still does not hold after `timeout`.
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(std::unique_lock<RankedMutex>& lock, std::chrono::duration<Rep, Period> timeout, Predicate ready) {
    Unranked inner(lock);
    return changed_.wait_for(inner.lock, timeout, std::move(ready));
  }

  template <typename Clock, typename Duration, typename Predicate>
  bool wait_until(std::unique_lock<RankedMutex>& lock, std::chrono::time_point<Clock, Duration> deadline,
                  Predicate ready) {
    Unranked inner(lock);
    return changed_.wait_until(inner.lock, deadline, std::move(ready));
  }

 private:
  // The held ranked mutex as the plain one the wait needs, out of the thread's held locks
  // until the wait returns it.
  struct Unranked {
    explicit Unranked(std::unique_lock<RankedMutex>& outer) : ranked(*outer.mutex()), lock(ranked.mutex_, std::adopt_lock) {
      ranked.released();
    }
    ~Unranked() {
      lock.release();
      ranked.check();
      ranked.held();
    }
    RankedMutex& ranked;
    std::unique_lock<std::mutex> lock;
  };

  std::condition_variable changed_;
};

}  // namespace support
