// The capture component for the computer's own sound output: what it offers the computer-audio
// source. The module load binds one when the machine has it (Windows only); every user tests
// for its absence.
//
//   if (loopback && loopback->available()) cap = loopback->capture("default", on_feed, on_tick);
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorlang {

// Sound for the source: float samples in -1 ... 1 (mono), their rate in Hz, and the
// wall-clock time in seconds of the first sample.
using LoopbackFeed = std::function<void(std::span<const float> samples, int rate, double wall)>;
// Called repeatedly while the output plays nothing, with the current wall-clock time.
using LoopbackTick = std::function<void(double now)>;

class LoopbackCapture {
 public:
  virtual ~LoopbackCapture() = default;
  // The captured device's display name, possibly empty.
  virtual std::string name() = 0;
  // True when `device` is the output being captured.
  virtual bool playing_on(const std::string& device) = 0;
  // Stops the capture; no callback follows once it returns.
  virtual void close() noexcept = 0;
};

class Loopback {
 public:
  virtual ~Loopback() = default;
  // True when the computer's output can be captured.
  virtual bool available() = 0;
  // The default output's name, then the names of the outputs that can be captured.
  virtual std::pair<std::string, std::vector<std::string>> devices() = 0;
  // Starts capturing `want` (a device name or "default") at once; feed and tick are then
  // called from the capture's own thread until it is closed. Throws when it cannot start.
  virtual std::unique_ptr<LoopbackCapture> capture(const std::string& want, LoopbackFeed feed, LoopbackTick tick) = 0;
};

}  // namespace vorlang
