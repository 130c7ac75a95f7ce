// Brings a 48000 Hz stream down to 16000 Hz: a 97-tap linear-phase low-pass (7200 Hz cut-off,
// Hamming window) followed by keeping every third sample. Streaming: blocks of any length give
// the same output as the whole stream filtered at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlang {

class Decimator {
 public:
  static constexpr int TAPS = 97;
  static constexpr int HISTORY = TAPS - 1;

  Decimator();

  // The next stretch of the 16000 Hz stream for the input `x` (48000 Hz): ceil((n - phase) / 3)
  // samples, rounded half to even and clipped to the 16-bit range.
  std::vector<int16_t> operator()(std::span<const float> x);
  std::vector<int16_t> operator()(std::span<const int16_t> x);
  std::vector<int16_t> operator()(std::span<const double> x);

  // Taps for the offsets -48 ... 48, normalised to sum to one, as 32-bit floats.
  const std::array<float, TAPS>& taps() const { return h_; }
  int phase() const { return phase_; }

 private:
  std::vector<int16_t> run(const float* x, std::size_t n);

  std::array<float, TAPS> h_{};
  std::vector<float> buf_;  // history (HISTORY samples) followed by the current input
  int phase_ = 0;
};

}  // namespace vorlang
