// The sound the computer itself plays, from the capture component, as 30 ms blocks at 48000 Hz
// with the wall-clock time of their first sample, silent spells filled with zeros and the
// application's own spoken translations removed.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/clock.h"
#include "vorlang/audio/audio_source.h"
#include "vorlang/audio/dsp/constants.h"
#include "vorlang/audio/dsp/resampler.h"
#include "vorlang/audio/loopback.h"
#include "vorlang/output/own_speech.h"
#include "vorlang/output/rendered.h"

namespace vorlang {

class ComputerAudio : public AudioSource {
 public:
  // A silent spell longer than this is a jump of the clock (the computer slept, or its clock
  // was set), never a stall of the capture, which lasts seconds: only such a spell is filled
  // with a capped MAX_FILL_S of zeros, so that it does not turn into hours of them.
  static constexpr double CLOCK_JUMP_S = 60.0;
  static constexpr double MAX_FILL_S = 2.0;

  // `want`: the output device to capture; empty means "default". Captures nothing yet.
  ComputerAudio(std::string want, Rendered& rendered,
                std::shared_ptr<Loopback> loopback = loopback_component(),
                std::shared_ptr<support::Clock> clock = support::system_clock());
  ~ComputerAudio() override;

  std::string kind() const override { return "computer"; }
  int rate() const override { return MIC_RATE; }
  int open() override;
  std::string name() override;
  void close() noexcept override;
  void reset() noexcept override {}

  virtual bool same_device(const std::string& device);

  // The capture's callbacks; errors reach the caller (the wrappers handed to the capture catch them).
  void feed(std::span<const float> x, int rate, double wall);
  void tick(double now);

  const std::string& want() const { return want_; }

  // Stream state, for tests.
  struct StreamState {
    std::size_t buffered = 0;
    double buf_wall = 0.0;
    double t_end = 0.0;
    bool idle = false;
    std::optional<int> resampler_src;
  };
  StreamState stream_state();

 protected:
  void fresh_locked();
  void attach();
  void detach();
  // Appends samples on the 16-bit scale stamped `wall` and queues every complete block through
  // the own-speech filter. Called with `lock_` held.
  void add(std::span<const float> x, double wall);
  void add_zeros(std::size_t count, double wall);

  Rendered& rendered_;
  std::shared_ptr<support::Clock> clock_;
  std::mutex lock_;  // guards the stream state against the capture's callbacks

 private:
  std::string want_;
  std::shared_ptr<Loopback> loopback_;
  std::mutex cap_mutex_;  // same_device may read the capture while close clears it
  std::unique_ptr<LoopbackCapture> cap_;

  // Stream state.
  std::unique_ptr<OwnSpeech> own_;
  std::optional<Resampler> res_;
  std::vector<float> buf_;
  double buf_wall_ = 0.0;
  double t_end_ = 0.0;
  bool idle_ = false;
  bool bad_rate_logged_ = false;
};

}  // namespace vorlang
