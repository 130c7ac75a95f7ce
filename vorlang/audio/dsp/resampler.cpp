/*
 * Converts a stream from src to dst Hz by evaluating a Hann-windowed sinc at each output position.
 * buf_ holds the input still needed, starting with span_ zeros, and pos_ is the next output's
 * position in it, counted in input samples. Each push appends input, emits every output whose taps
 * fit in buf_, moves pos_ on by step_ per output and erases samples no later output reaches.
 * resample makes one final push and trims the result.
 */
#include "vorlang/audio/dsp/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "vorlang/audio/dsp/pynum.h"

namespace vorlang {

namespace {

constexpr std::size_t CHUNK = 4096;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double y = std::numbers::pi * x;
  return std::sin(y) / y;
}

}  // namespace

Resampler::Resampler(int src, int dst) : src_(src), dst_(dst) {
  if (src <= 0 || dst <= 0) throw std::invalid_argument("sample rates must be positive");
  step_ = static_cast<double>(src) / dst;
  fc_ = 0.5 * std::min(1.0, static_cast<double>(dst) / src) * 0.95;
  // Taps reach 16 sinc zero crossings on each side: for 48000 to 16000, fc = 0.5 × 1/3 × 0.95 ≈
  // 0.1583 and 16 / 0.3167 = 50.5, so span is 51.
  span_ = static_cast<int>(std::ceil(HALF / (2.0 * fc_)));
  buf_.assign(span_, 0.0f);
  pos_ = span_;
}

std::vector<float> Resampler::push(std::span<const int16_t> x, bool final) {
  std::vector<float> f(x.begin(), x.end());
  return push(std::span<const float>(f), final);
}

std::vector<float> Resampler::push(std::span<const float> x, bool final) {
  buf_.insert(buf_.end(), x.begin(), x.end());
  if (final) buf_.insert(buf_.end(), static_cast<std::size_t>(span_) + 2, 0.0f);
  // Highest position whose taps all lie in buf_; e.g. at 16000 to 48000 (span 17), 18 samples make
  // buf_ 35 long, last is 16 < pos_ 17 and nothing is emitted, while one more sample gives one
  // output.
  const double last = static_cast<double>(buf_.size()) - span_ - 2;
  if (pos_ > last) return {};

  const auto count = static_cast<std::size_t>(py_floordiv(last - pos_, step_)) + 1;
  std::vector<float> out(count);
  const double w2 = 2.0 * fc_;
  const double edge = span_ + 1;
  // Chunks bound the working set; each value is computed on its own, so they change nothing.
  for (std::size_t begin = 0; begin < count; begin += CHUNK) {
    const std::size_t end = std::min(count, begin + CHUNK);
    for (std::size_t j = begin; j < end; ++j) {
      const double t = pos_ + static_cast<double>(j) * step_;
      const auto base = static_cast<int64_t>(std::floor(t));
      double acc = 0.0;
      for (int k = -span_; k <= span_; ++k) {
        const int64_t i = base + k;
        const double d = t - static_cast<double>(i);
        const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * std::clamp(d / edge, -1.0, 1.0));
        const double h = w2 * sinc(w2 * d) * window;
        acc += static_cast<double>(buf_[static_cast<std::size_t>(i)]) * h;
      }
      out[j] = static_cast<float>(acc);
    }
  }
  pos_ = (pos_ + static_cast<double>(count - 1) * step_) + step_;
  // Keeps span + 1 samples below the next base, so its leftmost tap stays in buf_; pos_ shifts
  // down with the erased samples.
  const auto cut = static_cast<int64_t>(std::floor(pos_)) - span_ - 1;
  if (cut > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + cut);
    pos_ -= static_cast<double>(cut);
  }
  return out;
}

std::vector<float> resample(std::span<const float> x, int src, int dst) {
  if (src == dst) return std::vector<float>(x.begin(), x.end());
  Resampler r(src, dst);
  std::vector<float> out = r.push(x, true);
  // Ties go to even: 3 samples at 32000 to 16000 give 1.5 → 2 and 5 give 2.5 → 2; 16000 samples at
  // 16000 to 48000 flush 48001 outputs, trimmed to 48000.
  const double want = round_half_even(static_cast<double>(static_cast<int64_t>(x.size()) * dst) / src);
  out.resize(std::min(out.size(), static_cast<std::size_t>(want)));
  return out;
}

std::vector<float> resample(std::span<const int16_t> x, int src, int dst) {
  std::vector<float> f(x.begin(), x.end());
  return resample(std::span<const float>(f), src, dst);
}

}  // namespace vorlang
