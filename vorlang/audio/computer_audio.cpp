/*
 * Turns loopback capture of the computer's playback into the source's blocks at MIC_RATE. The
 * capture calls feed with float chunks, which are checked, resampled to MIC_RATE, scaled to the
 * 16-bit range and cut into blocks; tick fills in silence when no chunk arrives. Every block
 * passes through OwnSpeech, whose process returns the blocks that go to the queue. lock_ guards
 * the stream state, and cap_mutex_ guards the capture, which close and the destructor move out
 * before closing it.
 */
#include "vorlang/audio/computer_audio.h"

#include <cmath>

#include "support/log.h"

namespace vorlang {

namespace {

constexpr int MAX_CAPTURE_RATE = 768000;

}  // namespace

ComputerAudio::ComputerAudio(std::string want, Rendered& rendered, std::shared_ptr<Loopback> loopback,
                             std::shared_ptr<support::Clock> clock)
    : rendered_(rendered),
      clock_(std::move(clock)),
      want_(want.empty() ? "default" : std::move(want)),
      loopback_(std::move(loopback)) {
  std::lock_guard lock(lock_);
  fresh_locked();
}

ComputerAudio::~ComputerAudio() {
  // A derived source has already closed itself; this covers the real one.
  detach();
  // The capture is closed after cap_mutex_ is released, so name and same_device never wait on the
  // close.
  std::unique_ptr<LoopbackCapture> cap;
  {
    std::lock_guard lock(cap_mutex_);
    cap = std::move(cap_);
  }
  if (cap) cap->close();
}

// Called with lock_ held. It sets t_end_ to now, so the first tick counts silence from this
// moment.
void ComputerAudio::fresh_locked() {
  own_ = std::make_unique<OwnSpeech>(rendered_, [this](const std::string& device) { return same_device(device); });
  res_.reset();
  buf_.clear();
  buf_wall_ = 0.0;
  t_end_ = clock_->now();
  idle_ = false;
}

std::string ComputerAudio::name() {
  std::lock_guard lock(cap_mutex_);
  if (cap_) {
    const std::string captured = cap_->name();
    if (!captured.empty()) return std::string(COMPUTER) + ": " + captured;
  }
  return COMPUTER;
}

bool ComputerAudio::same_device(const std::string& device) {
  std::lock_guard lock(cap_mutex_);
  return cap_ != nullptr && cap_->playing_on(device);
}

void ComputerAudio::attach() {
  rendered_.add_taker(this, [this](const std::string& device) { return same_device(device); });
}

void ComputerAudio::detach() { rendered_.remove_taker(this); }

int ComputerAudio::open() {
  if (!loopback_ || !loopback_->available()) throw AudioError("computer audio can be heard on Windows only");
  {
    std::lock_guard lock(lock_);
    fresh_locked();
  }
  // The capture's thread must never see an exception: log it and carry on with the next chunk.
  auto on_feed = [this](std::span<const float> x, int rate, double wall) {
    try {
      feed(x, rate, wall);
    } catch (const std::exception& error) {
      support::log::error("computer audio: %s", std::string(error.what()));
    } catch (...) {
      support::log::error("computer audio: %s", std::string("unknown error"));
    }
  };
  auto on_tick = [this](double now) {
    try {
      tick(now);
    } catch (const std::exception& error) {
      support::log::error("computer audio: %s", std::string(error.what()));
    } catch (...) {
      support::log::error("computer audio: %s", std::string("unknown error"));
    }
  };
  std::unique_ptr<LoopbackCapture> cap = loopback_->capture(want_, on_feed, on_tick);
  {
    std::lock_guard lock(cap_mutex_);
    cap_ = std::move(cap);
  }
  attach();
  // Always MIC_RATE, because feed resamples every chunk to it.
  return MIC_RATE;
}

void ComputerAudio::close() noexcept {
  detach();
  std::unique_ptr<LoopbackCapture> cap;
  {
    std::lock_guard lock(cap_mutex_);
    cap = std::move(cap_);
  }
  if (cap) cap->close();
}

void ComputerAudio::feed(std::span<const float> x, int rate, double wall) {
  std::lock_guard lock(lock_);
  // A bad chunk is logged only the first time for each object, since nothing clears
  // bad_rate_logged_.
  if (rate <= 0 || rate > MAX_CAPTURE_RATE || !std::isfinite(wall)) {
    if (!bad_rate_logged_) support::log::warning("computer audio: chunk at %d Hz dropped", rate);
    bad_rate_logged_ = true;
    return;
  }
  std::vector<float> resampled;
  if (rate != MIC_RATE) {
    if (!res_ || res_->src() != rate) res_.emplace(rate, MIC_RATE);
    resampled = res_->push(x);
    x = resampled;
  }
  if (idle_) {
    const double gap = (wall - t_end_) * MIC_RATE;
    if (gap > 0) {
      auto missing = static_cast<std::size_t>(std::trunc(gap));
      if (gap > CLOCK_JUMP_S * MIC_RATE) {
        support::log::warning("computer audio: %.1f s without sound; filled %.1f s of silence", gap / MIC_RATE,
                              MAX_FILL_S);
        missing = static_cast<std::size_t>(MAX_FILL_S * MIC_RATE);
      }
      add_zeros(missing, t_end_);
    }
    own_->resumed();
    idle_ = false;
  }
  const double length = static_cast<double>(x.size()) / MIC_RATE;
  // For example, a 0.03 s chunk stamped 5.00 while t_end_ is 5.02 moves t_end_ to 5.05, not 5.03,
  // so t_end_ never moves back.
  t_end_ = std::max(wall + length, t_end_ + length);
  std::vector<float> scaled(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) scaled[i] = x[i] * 32768.0f;
  add(scaled, wall);
}

void ComputerAudio::tick(double now) {
  std::lock_guard lock(lock_);
  if (!std::isfinite(now)) return;
  const double gap = now - 0.05 - t_end_;
  if (gap <= IDLE_S) return;
  if (gap > CLOCK_JUMP_S) {
    // After a sleep or a clock jump: fill a bounded spell and move the stream's end up to now.
    support::log::warning("computer audio: %.1f s without sound; filled %.1f s of silence", gap, MAX_FILL_S);
    add_zeros(static_cast<std::size_t>(MAX_FILL_S * MIC_RATE), t_end_);
    t_end_ = now - 0.05;
    idle_ = true;
    return;
  }
  // For example, t_end_ at 10.00 and now at 10.35 give a gap of 0.30 s; if that exceeds IDLE_S,
  // 0.30 × MIC_RATE zeros stamped from 10.00 are added, and idle_ makes the next chunk fill the
  // gap up to itself.
  const auto n = static_cast<std::size_t>(gap * MIC_RATE);
  add_zeros(n, t_end_);
  t_end_ += static_cast<double>(n) / MIC_RATE;
  idle_ = true;
}

void ComputerAudio::add_zeros(std::size_t count, double wall) {
  const std::vector<float> zeros(count, 0.0f);
  add(zeros, wall);
}

void ComputerAudio::add(std::span<const float> x, double wall) {
  const std::size_t block = block_samples(MIC_RATE);
  // buf_wall_ is the time of the oldest buffered sample: wall minus the length of the samples left
  // over from earlier calls.
  buf_wall_ = wall - static_cast<double>(buf_.size()) / MIC_RATE;
  buf_.insert(buf_.end(), x.begin(), x.end());
  std::size_t taken = 0;
  while (buf_.size() - taken >= block) {
    const std::vector<float> cut(buf_.begin() + static_cast<std::ptrdiff_t>(taken),
                                 buf_.begin() + static_cast<std::ptrdiff_t>(taken + block));
    taken += block;
    const double w = buf_wall_;
    buf_wall_ += BLOCK_S;
    std::vector<TimedBlock> released;
    try {
      released = own_->process(cut, w);
    } catch (...) {
      // On an exception only the blocks already cut are dropped; the rest stays buffered, and the
      // error reaches the logging wrapper in open.
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(taken));
      throw;
    }
    for (TimedBlock& pair : released) frames_->put(std::move(pair));
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(taken));
}

ComputerAudio::StreamState ComputerAudio::stream_state() {
  std::lock_guard lock(lock_);
  StreamState state;
  state.buffered = buf_.size();
  state.buf_wall = buf_wall_;
  state.t_end = t_end_;
  state.idle = idle_;
  if (res_) state.resampler_src = res_->src();
  return state;
}

}  // namespace vorlang
