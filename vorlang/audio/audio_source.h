// What every audio source offers the live pipeline: a queue of 30 ms blocks at a known rate,
// and open / name / close / reset, which the pipeline may call in that order any number of times.
#pragma once

#include <memory>
#include <string>

#include "vorlang/audio/device/audio_error.h"
#include "vorlang/config/frame_queue.h"

namespace vorlang {

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  // Names the kind of source ("mic", "fake", "replay", "computer"); nothing branches on it.
  virtual std::string kind() const = 0;
  // Made once by the constructor, never replaced; survives close and open.
  std::shared_ptr<FrameQueue> frames() const { return frames_; }
  // MIC_RATE or RATE: the expected rate until an open succeeds, then the rate in use.
  virtual int rate() const = 0;
  // Starts (or resumes) delivery and returns the rate in use. Throws AudioError (or another
  // std::exception) whose message is fit to show to the user.
  virtual int open() = 0;
  virtual std::string name() = 0;
  // Stops delivery; never fails.
  virtual void close() noexcept = 0;
  // Prepares the next attempt to open; never fails.
  virtual void reset() noexcept = 0;

 protected:
  std::shared_ptr<FrameQueue> frames_ = std::make_shared<FrameQueue>();
};

}  // namespace vorlang
