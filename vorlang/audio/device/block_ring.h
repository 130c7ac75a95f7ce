// A single-producer, single-consumer ring of sample blocks made in advance: the audio
// library's thread copies each block in without allocating, locking or waiting, and another
// thread takes them out. A full ring drops the new block and counts it.
//
//   BlockRing ring(128, 1440);
//   ring.push(samples, 1440);                 // audio thread
//   while (auto block = ring.front()) { use(*block); ring.pop(); }  // reader thread
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlang {

class BlockRing {
 public:
  // `slots` blocks of at most `block_samples` samples each, all allocated here.
  BlockRing(std::size_t slots, std::size_t block_samples);

  // Producer side. Copies `count` samples, split over as many slots as they need; a piece that
  // finds the ring full is dropped and counted. Returns false when anything was dropped.
  bool push(const int16_t* samples, std::size_t count) noexcept;

  // Consumer side: the oldest block, or none when the ring is empty; valid until pop().
  std::optional<std::span<const int16_t>> front() const noexcept;
  void pop() noexcept;

  // Blocks dropped so far because the ring was full; read from any thread.
  uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
  std::size_t slots() const noexcept { return lengths_.size(); }

 private:
  std::size_t block_samples_;
  std::vector<int16_t> samples_;
  std::vector<std::size_t> lengths_;
  // Counters that only grow; slot = counter % slots. The producer writes tail_, the consumer head_.
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  std::atomic<uint64_t> dropped_{0};
  static_assert(std::atomic<uint64_t>::is_always_lock_free);
};

}  // namespace vorlang
