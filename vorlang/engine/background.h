// The engine's own threads: named background threads that the engine can wait for (tests, and
// an orderly end).
//
//   BackgroundThreads threads;
//   threads.start("load-model", [] { build(); });
//   threads.wait_idle();             // every started thread has ended
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/sync.h"
#include "vorlang/live/lock_order.h"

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
  void reap(std::unique_lock<support::RankedMutex>& lock);

  mutable support::RankedMutex mutex_{lock_order::leaf, "BackgroundThreads"};
  support::RankedCondition idle_;
  std::size_t running_ = 0;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

}  // namespace vorlang
