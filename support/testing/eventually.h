// Waits for a state a test can observe: asks `ready` again and again until it answers true, or
// until `limit` has passed. The answer is what a test asserts on, so a state that never comes
// fails the test instead of running it on regardless.
//
//   ASSERT_TRUE(support::testing::eventually([&] { return server.clients() == 0; }, 5s));
//
// The limit is a bound on a broken run, not a measure of speed: choose it generously.
// Threads: `ready` runs on the caller's thread only; what it reads must be safe to read there
// (atomics, locked state, files).
#pragma once

#include <chrono>
#include <thread>

namespace support::testing {

template <typename Ready>
bool eventually(Ready&& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    // One last look after the limit, so that a slow final step still counts.
    if (std::chrono::steady_clock::now() >= end) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace support::testing
