/*
 * Builds the windowed-sinc taps once, then filters each block with the last 96 input samples
 * placed in front of it. All three operator() overloads convert their input to float and call run.
 * run keeps buf_ and phase_ (the offset of the next kept sample in the next block) in step across
 * calls.
 */
#include "vorlang/audio/dsp/decimator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vorlang/audio/dsp/constants.h"
#include "vorlang/audio/dsp/pynum.h"

namespace vorlang {

namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double y = std::numbers::pi * x;
  return std::sin(y) / y;
}

}  // namespace

Decimator::Decimator() {
  // Cut-off in cycles per sample. At 48000 Hz, as the header states, this is 0.15.
  const double fc = 7200.0 / MIC_RATE;
  std::array<double, TAPS> taps{};
  double sum = 0.0;
  for (int i = 0; i < TAPS; ++i) {
    const int k = i - TAPS / 2;
    // Hamming window over i = 0..96. k centres the sinc on tap 48.
    const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (TAPS - 1));
    taps[i] = 2.0 * fc * sinc(2.0 * fc * k) * window;
    sum += taps[i];
  }
  // Dividing by the sum gives unit gain at DC before each tap is rounded to float.
  for (int i = 0; i < TAPS; ++i) h_[i] = static_cast<float>(taps[i] / sum);
  // Starting with 96 zeros makes the stream behave as if silence came before it.
  buf_.assign(HISTORY, 0.0f);
}

std::vector<int16_t> Decimator::operator()(std::span<const float> x) { return run(x.data(), x.size()); }

std::vector<int16_t> Decimator::operator()(std::span<const int16_t> x) {
  std::vector<float> f(x.begin(), x.end());
  return run(f.data(), f.size());
}

std::vector<int16_t> Decimator::operator()(std::span<const double> x) {
  std::vector<float> f(x.size());
  std::transform(x.begin(), x.end(), f.begin(), [](double v) { return static_cast<float>(v); });
  return run(f.data(), f.size());
}

std::vector<int16_t> Decimator::run(const float* x, std::size_t n) {
  // Drops the previous block and keeps only the 96 history samples.
  buf_.resize(HISTORY);
  buf_.insert(buf_.end(), x, x + n);
  std::vector<int16_t> out;
  // Reserves ceil((n - phase) / 3). For example, n = 1440 with phase 0 gives 480.
  if (static_cast<std::size_t>(phase_) < n) out.reserve((n - phase_ + 2) / 3);
  // Only the kept values are filtered. y[j] takes buf[j .. j + 96] against the reversed taps;
  // the exact float products are summed in double, then stored as a 32-bit float.
  for (std::size_t j = phase_; j < n; j += 3) {
    const float* window = buf_.data() + j;
    double acc = 0.0;
    for (int t = 0; t < TAPS; ++t) acc += static_cast<double>(h_[t]) * window[HISTORY - t];
    const float y = static_cast<float>(acc);
    out.push_back(round_clip_int16(y));
  }
  // Keeps the last 96 samples as history for the next call.
  buf_.erase(buf_.begin(), buf_.end() - HISTORY);
  // For example, phase 0 with n = 1441 keeps index 1440 last. The next kept sample is 1443, which
  // is index 2 of the next block: (0 - 1441) mod 3 taken non-negative.
  phase_ = static_cast<int>(py_mod(static_cast<long long>(phase_) - static_cast<long long>(n), 3));
  return out;
}

}  // namespace vorlang
