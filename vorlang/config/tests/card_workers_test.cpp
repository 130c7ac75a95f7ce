/*
 * Checks on_card, which runs a callable on a worker thread picked by use name and card, passes it
 * the given arguments and hands back its result or its exception. The tests cover which calls
 * share a thread, the thread's name, errors, one-at-a-time running for concurrent callers, and a
 * job that calls into its own worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <thread>
#include "support/thread.h"
#include "vorlang/config/card_workers.h"

namespace vorlang {
namespace {

// Returns the id of the thread running it, so a job sent through on_card reports which worker ran
// it.
std::thread::id here() { return std::this_thread::get_id(); }

TEST(CardWorkers, OneThreadPerUseAndCard) {
  Device card0{0, "NVIDIA A"};
  Device card1{1, "NVIDIA B"};
  auto hear0 = on_card("hear", card0, here);
  EXPECT_NE(hear0, std::this_thread::get_id());
  EXPECT_EQ(on_card("hear", card0, here), hear0);
  // Only the card index picks the worker: a different name with index 0 still reaches the same
  // thread.
  EXPECT_EQ(on_card("hear", Device{0, "other name"}, here), hear0);
  auto translate0 = on_card("translate", card0, here);
  auto hear1 = on_card("hear", card1, here);
  EXPECT_NE(translate0, hear0);
  EXPECT_NE(hear1, hear0);
  EXPECT_NE(hear1, translate0);
  // The worker's thread name is built from the use and the card index, here "hear" and card 1.
  EXPECT_EQ(on_card("hear", card1, [] { return support::current_thread_name(); }), "hear-card1");
}

TEST(CardWorkers, ArgumentsAndResults) {
  Device card{3};
  EXPECT_EQ(on_card("test-args", card, [](int a, const std::string& b) { return b + std::to_string(a); }, 4, std::string("x")),
            "x4");
  on_card("test-args", card, [] {});
}

TEST(CardWorkers, ErrorsReachTheCallerAndTheWorkerGoesOn) {
  Device card{5};
  EXPECT_THROW(on_card("test-error", card, []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(on_card("test-error", card, [] { return 7; }), 7);
}

TEST(CardWorkers, ConcurrentCallersRunOneAfterTheOther) {
  Device card{6};
  std::atomic<int> running{0};
  std::atomic<int> overlap{0};
  std::vector<int> results(8);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      results[i] = on_card("test-serial", card, [&, i] {
        // A job that starts while another is inside counts as an overlap. The sleep holds each job
        // long enough for a second caller to arrive if the worker let it in.
        if (++running > 1) ++overlap;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        return i * 10;
      });
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(overlap.load(), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i], i * 10);
}

TEST(CardWorkers, JobAskingForItsOwnWorkerDoesNotHang) {
  Device card{7};
  // The inner call names the same use and card as the outer job, which is already running on that
  // worker.
  int inner = on_card("test-nested", card, [&] { return on_card("test-nested", card, [] { return 3; }); });
  EXPECT_EQ(inner, 3);
}

}  // namespace
}  // namespace vorlang
