/*
 * Keeps all blocks in one flat array of slots times block_samples entries, with a length per slot.
 * Head and tail are ever-growing counters whose difference is the fill, so the ring is full when
 * tail minus head equals slots.
 */
#include "vorlang/audio/device/block_ring.h"

#include <algorithm>

namespace vorlang {

// Zero slots or a zero block size become 1, so the modulo in push and front never divides by zero.
BlockRing::BlockRing(std::size_t slots, std::size_t block_samples)
    : block_samples_(std::max<std::size_t>(block_samples, 1)),
      samples_(std::max<std::size_t>(slots, 1) * block_samples_),
      lengths_(std::max<std::size_t>(slots, 1), 0) {}

bool BlockRing::push(const int16_t* samples, std::size_t count) noexcept {
  bool all = true;
  while (count > 0) {
    // A count larger than a slot is split: 3000 samples with 1440-sample slots become pieces of
    // 1440, 1440 and 120, and each piece that finds the ring full adds one to dropped.
    const std::size_t piece = std::min(count, block_samples_);
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= lengths_.size()) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      all = false;
    } else {
      const std::size_t slot = tail % lengths_.size();
      std::copy_n(samples, piece, samples_.begin() + static_cast<std::ptrdiff_t>(slot * block_samples_));
      lengths_[slot] = piece;
      tail_.store(tail + 1, std::memory_order_release);
    }
    samples += piece;
    count -= piece;
  }
  return all;
}

std::optional<std::span<const int16_t>> BlockRing::front() const noexcept {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
  const std::size_t slot = head % lengths_.size();
  return std::span<const int16_t>(samples_.data() + slot * block_samples_, lengths_[slot]);
}

void BlockRing::pop() noexcept {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  if (head != tail_.load(std::memory_order_acquire)) head_.store(head + 1, std::memory_order_release);
}

}  // namespace vorlang
