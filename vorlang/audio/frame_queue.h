// The unbounded, thread-safe FIFO through which a source hands its blocks to the audio loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace vorlang {

// One block: mono signed 16-bit samples, exactly rate x BLOCK_S of them. Read-only once queued.
using Block = std::vector<int16_t>;

// A computer-audio block with the wall-clock time in seconds of its first sample.
struct TimedBlock {
  Block block;
  double time = 0.0;
};

// The last item of a replay: the stream has ended.
struct EndOfStream {};

using FrameItem = std::variant<Block, TimedBlock, EndOfStream>;

class FrameQueue {
 public:
  // Never waits: the queue has no bound.
  void put(FrameItem item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }

  // The oldest item, waiting at most `timeout` for one; none when none came in time.
  std::optional<FrameItem> get(std::chrono::duration<double> timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
    FrameItem item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::optional<FrameItem> try_get() { return get(std::chrono::duration<double>(0)); }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<FrameItem> items_;
};

}  // namespace vorlang
