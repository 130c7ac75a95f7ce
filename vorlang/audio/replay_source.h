// The source of replay mode: a whole recording decoded once and put into the queue as fast as
// it can be read, followed by two seconds of silence and the end item.
#pragma once

#include <atomic>
#include <string>

#include "vorlang/audio/audio_source.h"

namespace vorlang {

class ReplaySource : public AudioSource {
 public:
  // Reads the file's header (or asks FFmpeg for the stream's rate) to fix the rate; decodes nothing.
  explicit ReplaySource(std::string path);

  std::string kind() const override { return "replay"; }
  int rate() const override { return rate_; }
  // Decodes the whole file, starts the feeder and returns the rate. A file that cannot be read
  // or decoded throws DecodeError("can't read <path>: <cause>") and queues nothing. A replay is
  // delivered once: a second call starts nothing.
  int open() override;
  std::string name() override;
  void close() noexcept override {}
  void reset() noexcept override {}

 private:
  std::string path_;
  int rate_;
  std::atomic<bool> opened_{false};
};

// Blocks of `rate` x BLOCK_S samples cut from `samples` followed by two seconds of silence; the
// last 1 to n samples are not put.
void put_replay_blocks(FrameQueue& frames, std::vector<int16_t> samples, int rate);

}  // namespace vorlang
