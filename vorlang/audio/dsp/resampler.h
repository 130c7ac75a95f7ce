// Streaming windowed-sinc resampler between any two rates. The kernel is evaluated for every
// output sample and tap (no table), so rates need not be in a simple ratio. Values pass
// unscaled and unclipped; the output is 32-bit float.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorlang {

class Resampler {
 public:
  // Zero crossings of the kernel's sinc covered on each side of an output position.
  static constexpr int HALF = 16;

  Resampler(int src, int dst);

  // Every output sample the input so far allows (possibly none). `final` ends the stream
  // and flushes it; a resampler is not fed again afterwards.
  std::vector<float> push(std::span<const float> x, bool final = false);
  std::vector<float> push(std::span<const int16_t> x, bool final = false);

  int src() const { return src_; }
  int dst() const { return dst_; }
  double step() const { return step_; }
  double fc() const { return fc_; }
  int span() const { return span_; }
  double pos() const { return pos_; }
  std::size_t buffered() const { return buf_.size(); }

 private:
  int src_;
  int dst_;
  double step_;
  double fc_;
  int span_;
  std::vector<float> buf_;
  double pos_;
};

// A whole signal from `src` to `dst` Hz: round(len x dst / src) samples (ties to even), or the
// samples unchanged as floats when the rates are equal.
std::vector<float> resample(std::span<const float> x, int src, int dst);
std::vector<float> resample(std::span<const int16_t> x, int src, int dst);

}  // namespace vorlang
