// The engine's own threads: named background threads that the engine can wait for (tests, and
// an orderly end), and the fixed pool of four workers that runs translations.
//
//   BackgroundThreads threads;
//   threads.start("load-model", [] { build(); });
//   threads.wait_idle();             // every started thread has ended
//
//   WorkerPool pool(4, "mt-pool");
//   pool.submit([] { translate(); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlang {

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  ~BackgroundThreads();  // waits for every thread
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  // Starts `body` on a thread named `name` (support::start_thread: an escaping error is logged).
  void start(const std::string& name, std::function<void()> body);
  // Waits until every thread started so far, and every one they started, has ended.
  void wait_idle();
  std::size_t running() const;

 private:
  void reap(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

class WorkerPool {
 public:
  WorkerPool(std::size_t workers, const std::string& name);
  ~WorkerPool();  // runs what is queued, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);
  // Jobs queued and not yet taken by a worker.
  std::size_t queued() const;
  // Waits until no job is queued or running.
  void wait_idle();

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  std::size_t busy_ = 0;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vorlang
