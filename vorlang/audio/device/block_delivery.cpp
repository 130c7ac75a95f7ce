/*
 * Runs the consumer side of a BlockRing on a thread of its own. Push copies a block into the ring
 * and bumps the signal counter. Run hands every queued block to the callback, then sleeps on the
 * counter until the next push or stop. Call stop only after the last push, because run may exit
 * without draining what is left.
 */
#include "vorlang/audio/device/block_delivery.h"

#include "support/log.h"
#include "support/thread.h"

namespace vorlang {

BlockDelivery::BlockDelivery(std::string name, std::size_t slots, std::size_t block_samples, InputCallback callback)
    : name_(std::move(name)), ring_(slots, block_samples), callback_(std::move(callback)) {
  thread_ = support::start_thread(name_, [this] { run(); });
}

void BlockDelivery::push(const int16_t* samples, std::size_t count) noexcept {
  ring_.push(samples, count);
  // A futex wake on Linux: no lock and no wait on this thread.
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
}

void BlockDelivery::stop() noexcept {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
  thread_.join();
}

void BlockDelivery::run() {
  uint64_t dropped_logged = 0;
  bool failure_logged = false;
  while (!stopping_.load(std::memory_order_acquire)) {
    // The counter is read before draining, so a push that lands after the drain has already
    // changed it, and the wait below returns at once instead of missing that block.
    const uint32_t seen = signal_.load(std::memory_order_acquire);
    while (auto block = ring_.front()) {
      try {
        callback_(block->data(), block->size());
      } catch (const std::exception& error) {
        if (!failure_logged) support::log::error("%s callback: %s", name_, std::string(error.what()));
        failure_logged = true;
      }
      ring_.pop();
    }
    const uint64_t dropped = ring_.dropped();
    if (dropped != dropped_logged) {
      support::log::warning("%s: %llu blocks dropped, the reader fell behind", name_,
                            static_cast<unsigned long long>(dropped - dropped_logged));
      dropped_logged = dropped;
    }
    if (stopping_.load(std::memory_order_acquire)) break;
    signal_.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace vorlang
