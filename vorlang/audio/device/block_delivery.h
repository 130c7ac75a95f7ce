// Hands blocks from the audio library's thread to an input callback on a thread of its own:
// the audio thread only copies into a ring made in advance (no allocation, no lock, no wait),
// and the delivery thread calls the callback, which may allocate and wait. Blocks dropped
// because the ring was full are counted and logged from the delivery thread.
//
//   BlockDelivery delivery("mic", 128, 1440, callback);
//   delivery.push(samples, 1440);  // audio thread
//   delivery.stop();               // once the audio thread has stopped pushing
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "vorlang/audio/device/audio_backend.h"
#include "vorlang/audio/device/block_ring.h"

namespace vorlang {

class BlockDelivery {
 public:
  // Starts the delivery thread, named `name`.
  BlockDelivery(std::string name, std::size_t slots, std::size_t block_samples, InputCallback callback);
  ~BlockDelivery() { stop(); }
  BlockDelivery(const BlockDelivery&) = delete;
  BlockDelivery& operator=(const BlockDelivery&) = delete;

  // Audio thread: copies the block into the ring and wakes the delivery thread.
  void push(const int16_t* samples, std::size_t count) noexcept;
  // Ends the delivery thread; blocks still in the ring are dropped. Idempotent.
  void stop() noexcept;

  uint64_t dropped() const noexcept { return ring_.dropped(); }

 private:
  void run();

  std::string name_;
  BlockRing ring_;
  InputCallback callback_;
  std::atomic<uint32_t> signal_{0};  // bumped for every push and for stop; the thread waits on it
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vorlang
