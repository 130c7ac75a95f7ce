// The link's own background threads (check, shutdown, fix timer): started through support's
// start_thread, joined once they have finished, and all joined when the link goes.
//
//   Background threads;
//   threads.start("phone-check", [&] { run_check(); });
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pairwave {

class Background {
 public:
  Background() = default;
  ~Background() { join_all(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Starts `body` on a thread named `name`; threads that have finished are joined first.
  void start(std::string name, std::function<void()> body);
  void join_all();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex lock_;
  std::list<Entry> threads_;
};

}  // namespace pairwave
