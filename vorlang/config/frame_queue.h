// The unbounded, thread-safe FIFO through which a source hands its blocks to the audio loop; the
// spoken-output filter reads the same items, so it lies below both.
//
//   queue.put(TimedBlock{std::move(block), wall});  // any thread; the audio loop takes them in order
#pragma once

#include <variant>

#include "support/sync.h"
#include "vorlang/config/block.h"

namespace vorlang {

// A computer-audio block with the wall-clock time in seconds of its first sample.
struct TimedBlock {
  Block block;
  double time = 0.0;
};

// The last item of a replay: the stream has ended.
struct EndOfStream {};

using FrameItem = std::variant<Block, TimedBlock, EndOfStream>;

using FrameQueue = support::BlockingQueue<FrameItem>;

}  // namespace vorlang
