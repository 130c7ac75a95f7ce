/*
 * Plays a decoded file as computer audio in real time on its own thread, mixing in a delayed,
 * gain-scaled copy of each clip reported by `rendered_`. The first open() decodes the file and
 * starts play(); later opens reuse that thread. open() and close() only switch `running_`, which
 * decides whether chunks are fed while the timeline keeps moving. play() advances in
 * hundredth-of-a-second chunks on a schedule fixed to t0 and keeps pending echoes until they have
 * been mixed; the destructor sets `stopped_` and joins.
 */
#include "vorlang/audio/fake_computer_audio.h"

#include <algorithm>
#include <filesystem>

#include "support/log.h"
#include "support/thread.h"
#include "vorlang/audio/dsp/wav.h"
#include "vorlang/audio/env_numbers.h"

namespace vorlang {

namespace {

std::pair<double, double> parse_echo(const std::optional<std::string>& value) {
  // An unset or empty setting uses the default delay:gain. Any other value must hold exactly two
  // numbers, so "0.2" or "0.2:0.5:1" throws.
  const std::string text = value && !value->empty() ? *value : "0.137:0.6";
  const std::vector<double> numbers = parse_numbers(text, "RIRAZOZADEZ_FAKE_ECHO");
  if (numbers.size() != 2) {
    throw std::invalid_argument("RIRAZOZADEZ_FAKE_ECHO must be two numbers delay:gain, got '" + text + "'");
  }
  return {numbers[0], numbers[1]};
}

// `at` is the index, on the file's sample timeline, of the echo's first sample.
struct Echo {
  int64_t at;
  std::vector<float> x;
};

}  // namespace

FakeComputerAudio::FakeComputerAudio(std::string path, Rendered& rendered, std::shared_ptr<support::Clock> clock,
                                     const EnvReader& env)
    : ComputerAudio("fake", rendered, nullptr, std::move(clock)), path_(std::move(path)) {
  std::tie(delay_, gain_) = parse_echo(env("RIRAZOZADEZ_FAKE_ECHO"));
  stall_ = parse_stall(env("RIRAZOZADEZ_FAKE_COMPUTER_STALL"), "RIRAZOZADEZ_FAKE_COMPUTER_STALL");
}

FakeComputerAudio::~FakeComputerAudio() {
  // The playing thread uses this object: stop it before the members go.
  running_ = false;
  detach();
  *stopped_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string FakeComputerAudio::name() {
  return std::string(COMPUTER) + ": fake:" + std::filesystem::path(path_).filename().string();
}

int FakeComputerAudio::open() {
  if (!started_) {
    // If decoding throws, `started_` stays false and the next open tries again.
    std::vector<int16_t> decoded = decode_file(path_, MIC_RATE);
    audio_.assign(decoded.begin(), decoded.end());
    started_ = true;
    running_ = true;  // so the first step is delivered
    thread_ = support::start_thread("fake-computer", [this] { play(); });
  } else {
    std::lock_guard lock(lock_);
    fresh_locked();
  }
  attach();
  running_ = true;
  support::log::info("fake computer audio open: %s", std::filesystem::path(path_).filename().string());
  return MIC_RATE;
}

void FakeComputerAudio::close() noexcept {
  running_ = false;
  detach();
}

void FakeComputerAudio::play() {
  support::Clock& clock = *clock_;
  const std::atomic<bool>& stopped = *stopped_;
  constexpr int64_t n = MIC_RATE / 100;
  double t0 = clock.now();
  int64_t i = 0;
  uint64_t seen = rendered_.seq();
  std::vector<Echo> landed;
  std::vector<float> chunk(n);
  std::vector<float> scaled(n);
  const auto length = static_cast<int64_t>(audio_.size());
  while (!stopped) {
    // The stall happens only once. After the pause, t0 moves forward so that sample i maps to the
    // current time, and the file resumes where it stopped instead of skipping the paused stretch.
    if (stall_ && clock.now() - t0 >= stall_->first) {
      const double pause = stall_->second;
      stall_.reset();
      clock.sleep(pause);
      t0 = clock.now() - static_cast<double>(i) / MIC_RATE;
    }
    for (RenderedClip& clip : rendered_.since(seen)) {
      seen = clip.seq;
      Echo echo;
      // For example, at 48000 Hz a clip starting 2.0 s after t0 with delay 0.137 gets at = 2.137 ×
      // 48000 = 102576.
      echo.at = static_cast<int64_t>((clip.start - t0 + delay_) * MIC_RATE);
      echo.x.resize(clip.samples.size());
      const auto gain = static_cast<float>(gain_);
      for (std::size_t k = 0; k < clip.samples.size(); ++k) echo.x[k] = clip.samples[k] * gain;
      landed.push_back(std::move(echo));
    }
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    if (i < length) std::copy_n(audio_.begin() + i, std::min(n, length - i), chunk.begin());
    bool playing = false;
    for (const Echo& echo : landed) {
      // An echo that began before i has only its remaining part mixed.
      const int64_t lo = std::max(echo.at, i);
      const int64_t hi = std::min(echo.at + static_cast<int64_t>(echo.x.size()), i + n);
      if (lo < hi) {
        for (int64_t k = lo; k < hi; ++k) chunk[k - i] += echo.x[k - echo.at];
        playing = true;
      }
    }
    std::erase_if(landed, [&](const Echo& echo) { return echo.at + static_cast<int64_t>(echo.x.size()) <= i + n; });
    // While closed, time advances and echoes expire, but nothing is fed. Silent chunks are not fed
    // either, yet tick still reports the end time of each chunk.
    if (running_) {
      const bool sound = std::any_of(chunk.begin(), chunk.end(), [](float v) { return v != 0.0f; });
      if (playing || sound) {
        for (int64_t k = 0; k < n; ++k) scaled[k] = chunk[k] / 32768.0f;
        feed(scaled, MIC_RATE, t0 + static_cast<double>(i) / MIC_RATE + jitter_.next());
      }
      tick(t0 + static_cast<double>(i + n) / MIC_RATE);
    }
    i += n;
    // Sleeping until an absolute due time stops one late step from delaying every later one.
    clock.sleep(t0 + static_cast<double>(i) / MIC_RATE - clock.now());
  }
}

}  // namespace vorlang
