#include "platforms/stop_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <thread>

namespace platforms {
namespace {

// Each request is sent to a thread of its own that blocked the signals first, so the test
// process's other threads (and the children they start) keep their usual signal mask.
TEST(StopSignals, ABlockedRequestIsHandedToTheWaiter) {
  for (int sent : {SIGINT, SIGTERM}) {
    int received = 0;
    std::thread waiter([&] {
      block_stop_signals();
      pthread_kill(pthread_self(), sent);  // stays pending: blocked
      received = wait_stop_signal();
    });
    waiter.join();
    EXPECT_EQ(received, sent);
  }
}

}  // namespace
}  // namespace platforms
