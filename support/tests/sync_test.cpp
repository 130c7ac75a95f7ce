/*
 * Tests the synchronisation helpers. BlockingQueue is a FIFO queue with blocking and timed reads
 * and a count of items not yet marked done. Event is a flag that threads wait on. RankedMutex,
 * RankedSharedMutex and RankedCondition are locks that carry a rank and a name. Threads come from
 * start_thread. Where lock_ranks_checked is true, taking a lock whose rank is not above the
 * highest rank the thread holds aborts with a message naming both locks, and the death test plants
 * each kind of such lock.
 */
#include "support/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/thread.h"

namespace support {
namespace {

using namespace std::chrono_literals;

TEST(BlockingQueue, HandsItemsOverInOrderAndCountsUnfinishedTasks) {
  BlockingQueue<std::string> queue;
  EXPECT_EQ(queue.try_get(), std::nullopt);
  // With nothing queued, get waits the given time and then returns nullopt instead of blocking for
  // good.
  EXPECT_EQ(queue.get(10ms), std::nullopt);
  queue.put("a");
  queue.put("b");
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.unfinished(), 2u);
  EXPECT_EQ(queue.take(), "a");
  EXPECT_EQ(queue.get(0s), "b");
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.unfinished(), 2u);  // taken is not done
  queue.task_done();
  queue.task_done();
  EXPECT_EQ(queue.unfinished(), 0u);
  // A task_done beyond the number of puts throws std::logic_error rather than letting the count go
  // below zero.
  EXPECT_THROW(queue.task_done(), std::logic_error);
}

TEST(BlockingQueue, ConsumersWaitForProducers) {
  BlockingQueue<int> queue;
  constexpr int ITEMS = 2000;
  // Only the consumer writes seen, and the test reads it after join, so it needs no lock.
  std::vector<int> seen;
  std::thread consumer = start_thread("consumer", [&] {
    for (int i = 0; i < ITEMS; ++i) {
      seen.push_back(queue.take());
      queue.task_done();
    }
  });
  std::thread producer = start_thread("producer", [&] {
    for (int i = 0; i < ITEMS; ++i) queue.put(i);
  });
  producer.join();
  consumer.join();
  ASSERT_EQ(seen.size(), static_cast<size_t>(ITEMS));
  // With one producer and one consumer, items arrive in exactly the order they were put.
  for (int i = 0; i < ITEMS; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(queue.unfinished(), 0u);
}

TEST(EventTest, SetWakesWaitersAndStaysSetUntilCleared) {
  Event event;
  EXPECT_FALSE(event.is_set());
  // wait takes seconds as a double and returns false when the time runs out while the event is
  // still clear.
  EXPECT_FALSE(event.wait(0.01));
  std::thread setter = start_thread("setter", [&] {
    std::this_thread::sleep_for(20ms);
    event.set();
  });
  EXPECT_TRUE(event.wait(30.0));
  // Once the event is set, a wait without a time limit returns at once.
  event.wait();
  setter.join();
  EXPECT_TRUE(event.is_set());
  event.clear();
  EXPECT_FALSE(event.is_set());
  EXPECT_FALSE(event.wait(0.0));
}

TEST(RankedMutex, RisingRanksPassAndLocksMayBeLetGoInAnyOrder) {
  RankedMutex first{1, "first"};
  RankedMutex second{2, "second"};
  RankedMutex third{3, "third"};
  {
    std::lock_guard a(first);
    std::unique_lock c(third);
    // Unlocking third drops its rank from those held, so taking second (rank 2) passes.
    c.unlock();
    std::lock_guard b(second);  // the highest held is now "first"
  }
  std::unique_lock a(first);
  std::unique_lock c(third);
  // Releasing first before third, against the order they were taken, is allowed.
  a.unlock();
  c.unlock();
  std::lock_guard again(first);  // nothing is held any more
}

TEST(RankedMutex, AConditionWaitLetsTheMutexGoUntilItReturns) {
  RankedMutex outer{1, "outer"};
  RankedMutex state{2, "state"};
  RankedCondition changed;
  bool ready = false;
  std::thread setter = start_thread("setter", [&] {
    // Takes "state" while the waiter holds "outer" and waits on "state".
    std::lock_guard lock(state);
    ready = true;
    changed.notify_all();
  });
  {
    std::lock_guard hold(outer);
    std::unique_lock lock(state);
    // While blocked, the wait lets state go so the setter can take it; outer stays held the whole
    // time.
    changed.wait(lock, [&] { return ready; });
    EXPECT_TRUE(lock.owns_lock());
    // The predicate is already true, so a zero-length wait returns true without blocking.
    EXPECT_TRUE(changed.wait_for(lock, 0s, [&] { return ready; }));
  }
  setter.join();
}

struct Planted {
  const char* name;
  std::function<void()> run;
  const char* message;
};

TEST(RankedMutexDeathTest, ALockOutOfOrderAbortsNamingBothLocks) {
  // Without rank checks nothing aborts, so every planted case would fail as a death test.
  if (!lock_ranks_checked) GTEST_SKIP() << "a release build takes no rank check";
  // The threadsafe style runs each death test in a freshly started copy of the test binary rather
  // than a bare fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The locks are static so that the capture-free lambdas in the table can name them.
  static RankedMutex build{1, "build"};
  static RankedMutex state{2, "state"};
  static RankedMutex leaf{5, "leaf one"};
  static RankedMutex other_leaf{5, "leaf two"};
  static RankedCondition changed;
  static RankedSharedMutex gate{3, "gate"};
  const Planted cases[] = {
      {"lower under higher",
       [] {
         std::lock_guard a(state);
         std::lock_guard b(build);
       },
       R"(taking "build" \(rank 1\) while holding "state" \(rank 2\))"},
      {"two leaves of one rank",
       [] {
         std::lock_guard a(leaf);
         // Equal ranks abort too, because the new rank must be strictly above the one held.
         std::lock_guard b(other_leaf);
       },
       R"(taking "leaf two" \(rank 5\) while holding "leaf one" \(rank 5\))"},
      {"the same lock twice",
       [] {
         std::lock_guard a(state);
         std::lock_guard b(state);
       },
       R"(taking "state" \(rank 2\) while holding "state" \(rank 2\))"},
      {"a try_lock out of order",
       [] {
         // try_lock is checked by rank as well, even though it would never block.
         std::lock_guard a(state);
         (void)build.try_lock();
       },
       R"(taking "build" \(rank 1\) while holding "state" \(rank 2\))"},
      {"a shared hold counts like any other",
       [] {
         std::shared_lock a(gate);
         std::lock_guard b(state);
       },
       R"(taking "state" \(rank 2\) while holding "gate" \(rank 3\))"},
      {"held again after a condition wait",
       [] {
         std::unique_lock a(leaf);
         // After the wait, leaf is held again and its rank 5 counts once more, so taking state
         // (rank 2) aborts.
         changed.wait(a, [] { return true; });
         std::lock_guard b(state);
       },
       R"(taking "state" \(rank 2\) while holding "leaf one" \(rank 5\))"},
  };
  for (const Planted& planted : cases) {
    SCOPED_TRACE(planted.name);
    // The message is a regular expression matched against the dying process's error output, which
    // is why the parentheses are escaped.
    EXPECT_DEATH(planted.run(), planted.message);
  }
}

}  // namespace
}  // namespace support
