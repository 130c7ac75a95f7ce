// The unbounded, thread-safe FIFO through which a source hands its blocks to the audio loop.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "support/sync.h"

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

using FrameQueue = support::BlockingQueue<FrameItem>;

}  // namespace vorlang
