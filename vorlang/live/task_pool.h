// A fixed set of named threads that run submitted jobs in order of submission, counting the
// jobs not yet finished, so that a drain can wait for translations still running. The live
// pipeline and the engine each run their translations on one.
//
//   TaskPool pool("translate", 4);
//   pool.submit([=] { translate(line); });
//   while (pool.pending() > 0) sleep(0.1);
//   pool.wait_idle();  // or block until no job waits or runs
//   pool.shutdown();   // finishes the queued jobs, joins the threads
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/sync.h"
#include "vorlang/live/lock_order.h"

namespace vorlang::live {

class TaskPool {
 public:
  TaskPool(const std::string& name, std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // A job that throws is logged and ends quietly.
  void submit(std::function<void()> job);
  // Jobs submitted and not yet finished: waiting or running.
  std::size_t pending() const;
  // Waits until no job is waiting or running.
  void wait_idle();
  void shutdown();

 private:
  void run();

  mutable support::RankedMutex lock_{lock_order::leaf, "TaskPool"};
  support::RankedCondition ready_;
  support::RankedCondition idle_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vorlang::live
