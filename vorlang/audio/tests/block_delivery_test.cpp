// Blocks handed from a producer standing in for the audio thread to the delivery thread.
#include "vorlang/audio/device/block_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/thread.h"
#include "vorlang/audio/tests/test_support.h"

namespace vorlang {
namespace {

using testing::LogCapture;

// What the delivery thread handed over, and a gate that holds it inside the callback.
class Receiver {
 public:
  // Runs on the delivery thread. A one-sample block with a negative value throws, which stands in
  // for a failing callback.
  void operator()(const int16_t* samples, std::size_t count) {
    std::unique_lock lock(mutex_);
    // While the gate is closed, the delivery thread stays blocked inside this call with the block
    // it took.
    changed_.wait(lock, [&] { return open_; });
    if (count == 1 && samples[0] < 0) throw std::runtime_error("bad block");
    blocks_.emplace_back(samples, samples + count);
    // Recorded so the test can check that delivery never runs on the producer's thread.
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }
  void set_open(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  // Waits until `count` blocks came; returns them.
  std::vector<std::vector<int16_t>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after 60 s and returns whatever came; the caller's size check then fails.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return blocks_.size() >= count; });
    return blocks_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::vector<std::vector<int16_t>> blocks_;
  std::vector<std::thread::id> threads_;
};

TEST(BlockDelivery, InOrderOnItsOwnThread) {
  Receiver receiver;
  // Four slots of three samples each.
  BlockDelivery delivery("test-delivery", 4, 3, std::ref(receiver));
  std::thread::id producer_id;
  std::thread producer = support::start_thread("producer", [&] {
    producer_id = std::this_thread::get_id();
    for (int16_t k = 0; k < 300; ++k) {
      const std::vector<int16_t> block = {k, k, k};
      delivery.push(block.data(), block.size());
      // Occasional pauses let the delivery thread catch up. Whether any blocks are dropped depends
      // on timing, so the checks below subtract dropped().
      if (k % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  producer.join();
  const auto blocks = receiver.wait_for(300 - delivery.dropped());
  delivery.stop();
  ASSERT_EQ(blocks.size(), 300 - delivery.dropped());
  // Strictly increasing first samples show that order is kept even when some blocks were dropped.
  for (std::size_t k = 1; k < blocks.size(); ++k) ASSERT_LT(blocks[k - 1][0], blocks[k][0]);
  for (const auto& id : receiver.threads()) EXPECT_NE(id, producer_id);
}

TEST(BlockDelivery, AStuckReaderDropsBlocksAndTheDropIsLoggedLater) {
  LogCapture log;
  Receiver receiver;
  // The gate is closed before pushing, so the first block stays inside the callback.
  receiver.set_open(false);
  BlockDelivery delivery("mic-test", 4, 2, std::ref(receiver));
  const std::vector<int16_t> block = {1, 2};
  // The reader holds one block inside its callback and the ring takes four more.
  for (int k = 0; k < 20; ++k) delivery.push(block.data(), block.size());
  // Of 20 pushes, one is held in the callback and four fill the ring, leaving 15 dropped. It is 16
  // if the delivery thread had not yet taken the first block.
  EXPECT_GE(delivery.dropped(), 15u);
  EXPECT_LE(delivery.dropped(), 16u);
  receiver.set_open(true);
  // Once the gate opens, exactly the blocks that were not dropped arrive.
  EXPECT_EQ(receiver.wait_for(20 - delivery.dropped()).size(), 20 - delivery.dropped());
  delivery.stop();
  EXPECT_TRUE(log.contains("WARNING mic-test: ")) << log.text();
  EXPECT_TRUE(log.contains(" blocks dropped, the reader fell behind"));
}

TEST(BlockDelivery, AFailingCallbackIsLoggedOnceAndDeliveryGoesOn) {
  LogCapture log;
  Receiver receiver;
  BlockDelivery delivery("mic-test", 8, 1, std::ref(receiver));
  // Blocks -1 and 5 alternate with -1 and 6, so the two failures are separated by good blocks.
  for (const int16_t value : {int16_t(-1), int16_t(5), int16_t(-1), int16_t(6)}) {
    delivery.push(&value, 1);
  }
  // Both failing blocks are skipped, and the good ones still arrive in order.
  EXPECT_EQ(receiver.wait_for(2), (std::vector<std::vector<int16_t>>{{5}, {6}}));
  delivery.stop();
  // A second stop must be harmless.
  delivery.stop();
  const std::string text = log.text();
  // find equals rfind only if the text occurs at most once. The next check shows it occurs, so two
  // failures log exactly one line.
  EXPECT_EQ(text.find("mic-test callback"), text.rfind("mic-test callback")) << text;
  EXPECT_NE(text.find("ERROR mic-test callback: bad block"), std::string::npos);
}

}  // namespace
}  // namespace vorlang
