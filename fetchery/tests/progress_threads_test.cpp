// The hook is assigned by the engine while downloads on other threads report through it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fetchery/progress.h"
#include "support/thread.h"

namespace fetchery {
namespace {

TEST(ProgressThreads, HookMayBeReassignedWhileDownloadsReport) {
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> downloads;
  for (int t = 0; t < 2; ++t) {
    downloads.push_back(support::start_thread("download", [&] {
      while (!done) {
        ProgressTens tens("x");
        for (std::uint64_t i = 1; i <= 10; ++i) tens.update(i, 10);
      }
    }));
  }
  for (int i = 0; i < 200; ++i) {
    PROGRESS = [&](const std::string&, double) { ++calls; };
    PROGRESS = nullptr;
  }
  PROGRESS = [&](const std::string&, double) { ++calls; };
  while (calls < 10) std::this_thread::yield();
  done = true;
  for (auto& thread : downloads) thread.join();
  PROGRESS = nullptr;
}

}  // namespace
}  // namespace fetchery
