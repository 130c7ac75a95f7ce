#include "support/sync.h"

#include <gtest/gtest.h>

#include <chrono>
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
  EXPECT_THROW(queue.task_done(), std::logic_error);
}

TEST(BlockingQueue, ConsumersWaitForProducers) {
  BlockingQueue<int> queue;
  constexpr int kItems = 2000;
  std::vector<int> seen;
  std::thread consumer = start_thread("consumer", [&] {
    for (int i = 0; i < kItems; ++i) {
      seen.push_back(queue.take());
      queue.task_done();
    }
  });
  std::thread producer = start_thread("producer", [&] {
    for (int i = 0; i < kItems; ++i) queue.put(i);
  });
  producer.join();
  consumer.join();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(queue.unfinished(), 0u);
}

TEST(EventTest, SetWakesWaitersAndStaysSetUntilCleared) {
  Event event;
  EXPECT_FALSE(event.is_set());
  EXPECT_FALSE(event.wait(0.01));
  std::thread setter = start_thread("setter", [&] {
    std::this_thread::sleep_for(20ms);
    event.set();
  });
  EXPECT_TRUE(event.wait(30.0));
  event.wait();
  setter.join();
  EXPECT_TRUE(event.is_set());
  event.clear();
  EXPECT_FALSE(event.is_set());
  EXPECT_FALSE(event.wait(0.0));
}

}  // namespace
}  // namespace support
