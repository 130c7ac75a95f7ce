// The decimator against a direct evaluation of its formula over the whole stream.
#include "vorlang/audio/dsp/decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vorlang {
namespace {

// Taps from the filter's definition: a 7200 Hz windowed sinc over 97 points (Hamming),
// normalised to sum to one, stored as 32-bit floats.
std::vector<float> reference_taps() {
  std::vector<double> taps(97);
  double sum = 0;
  for (int i = 0; i < 97; ++i) {
    const double k = i - 48;
    // Cutoff 0.15 cycles per sample (7200 / 48000); the sinc is zero where 0.3 × k is a whole
    // number, every tenth offset, which the taps test checks at 10, 20, 30 and 40.
    const double x = 2 * 0.15 * k;
    const double sinc = k == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    // 0.3 = 2 × 0.15 is the sinc's gain; the Hamming window spans the 96 intervals between the two
    // end taps.
    taps[i] = 0.3 * sinc * (0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / 96));
    sum += taps[i];
  }
  std::vector<float> out(97);
  // Dividing by the sum gives unity gain for a constant input, which is why a step settles exactly
  // on its value.
  for (int i = 0; i < 97; ++i) out[i] = static_cast<float>(taps[i] / sum);
  return out;
}

// Output m of the 16 kHz stream is the filtered value whose newest input sample is 3m.
std::vector<int16_t> reference_decimate(const std::vector<float>& x) {
  const std::vector<float> h = reference_taps();
  std::vector<int16_t> out;
  // Every third input is kept, counting from the first, so n inputs give ceil(n / 3) outputs: 100
  // give 34.
  for (std::size_t j = 0; j < x.size(); j += 3) {
    double y = 0;
    for (int i = 0; i < 97; ++i) {
      // Indices before the stream count as zeros and nothing after j is used, so outputs lag by
      // the 48-sample centre tap.
      const long idx = static_cast<long>(j) - i;  // tap i (offset i - 48) meets x[j - i]
      if (idx >= 0) y += static_cast<double>(h[i]) * x[idx];
    }
    // The sum is rounded to float first, then to the nearest integer with ties to even, then
    // clamped to 16 bits.
    const double r = std::nearbyint(static_cast<float>(y));
    out.push_back(static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0)));
  }
  return out;
}

std::vector<float> sine(double freq, double amplitude, std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * i / 48000));
  return x;
}

std::vector<int16_t> run_in_pieces(const std::vector<float>& x, const std::vector<std::size_t>& sizes) {
  Decimator d;
  std::vector<int16_t> out;
  std::size_t at = 0;
  for (std::size_t k = 0; at < x.size(); ++k) {
    const std::size_t n = std::min(sizes[k % sizes.size()], x.size() - at);
    auto part = d(std::span<const float>(x.data() + at, n));
    out.insert(out.end(), part.begin(), part.end());
    at += n;
  }
  return out;
}

TEST(Decimator, TapsMatchTheFilterDefinition) {
  Decimator d;
  const auto& h = d.taps();
  const std::vector<std::pair<int, double>> telling = {{0, 0.29994922},  {1, 0.25722094},  {2, 0.15074415},
                                                       {3, 0.03249242},  {4, -0.04603352}, {5, -0.06209734},
                                                       {48, 0.00050447}};
  for (auto [k, value] : telling) {
    // The filter is symmetric: offsets k and −k around the centre tap 48 hold the same value.
    EXPECT_NEAR(h[48 + k], value, 5e-8) << k;
    EXPECT_NEAR(h[48 - k], value, 5e-8) << -k;
  }
  for (int k : {10, 20, 30, 40}) EXPECT_NEAR(h[48 + k], 0.0, 1e-7);
  EXPECT_EQ(std::vector<float>(h.begin(), h.end()), reference_taps());
}

TEST(Decimator, SinesAndImpulsesMatchTheDirectFormula) {
  std::vector<std::vector<float>> signals = {sine(1000, 12000, 9600), sine(440, 32767, 4800), sine(10000, 30000, 4800)};
  std::vector<float> impulse(1440, 0.0f);
  impulse[700] = 32767;
  signals.push_back(impulse);
  for (const auto& x : signals) {
    Decimator d;
    EXPECT_EQ(d(std::span<const float>(x)), reference_decimate(x));
  }
}

TEST(Decimator, SplitPushesGiveTheWholeStream) {
  const std::vector<float> x = sine(1234, 20000, 5000);
  const std::vector<int16_t> whole = reference_decimate(x);
  for (const auto& sizes : std::vector<std::vector<std::size_t>>{{1440}, {100, 1, 2}, {1}, {7, 13, 977}}) {
    EXPECT_EQ(run_in_pieces(x, sizes), whole);
  }
}

TEST(Decimator, PhaseAcrossOddBlocks) {
  Decimator d;
  std::vector<float> x(103, 1.0f);
  EXPECT_EQ(d(std::span<const float>(x.data(), 100)).size(), 34u);
  // Outputs lie at global inputs 0, 3, 6, …; after 100 samples the next is 102, two samples on,
  // after 101 it is one away, and 102 itself yields an output.
  EXPECT_EQ(d.phase(), 2);
  EXPECT_EQ(d(std::span<const float>(x.data() + 100, 1)).size(), 0u);
  EXPECT_EQ(d.phase(), 1);
  EXPECT_EQ(d(std::span<const float>(x.data() + 101, 2)).size(), 1u);
  EXPECT_EQ(d.phase(), 2);
  Decimator blocks;
  for (int i = 0; i < 5; ++i) {
    // 1440 is a multiple of 3, so every block ends with the next output at the start of the next
    // block.
    EXPECT_EQ(blocks(std::span<const float>(std::vector<float>(1440, 0.0f))).size(), 480u);
    EXPECT_EQ(blocks.phase(), 0);
  }
}

TEST(Decimator, StepResponseSettlesOnTheInput) {
  Decimator d;
  const std::vector<int16_t> x(480, 1000);
  const std::vector<int16_t> y = d(std::span<const int16_t>(x));
  // Outputs before 32 see the step's edge, where the windowed sinc overshoots to 1090; from output
  // 32 (input 96) all 97 taps lie on the step and the normalised sum gives exactly 1000.
  EXPECT_EQ(*std::max_element(y.begin(), y.begin() + 32), 1090);
  for (std::size_t i = 32; i < y.size(); ++i) EXPECT_EQ(y[i], 1000) << i;
  EXPECT_EQ(y, reference_decimate(std::vector<float>(x.begin(), x.end())));
}

TEST(Decimator, FullScaleSquareWaveIsClippedNotWrapped) {
  std::vector<float> x(4800);
  // A full-scale square wave of 240 samples per half period; the filter's overshoot passes the
  // 16-bit limits and must be clamped, not wrapped.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i / 240) % 2 ? -32768.0f : 32767.0f;
  Decimator d;
  const auto y = d(std::span<const float>(x));
  EXPECT_EQ(y, reference_decimate(x));
  EXPECT_NE(std::find(y.begin(), y.end(), 32767), y.end());
  EXPECT_NE(std::find(y.begin(), y.end(), -32768), y.end());
}

TEST(Decimator, PassesSpeechBandAndStopsAboveNyquist) {
  auto rms = [](const std::vector<int16_t>& y, std::size_t from) {
    double s = 0;
    for (std::size_t i = from; i < y.size(); ++i) s += double(y[i]) * y[i];
    // Starting at `from` leaves out the start-up transient.
    return std::sqrt(s / (y.size() - from));
  };
  Decimator low;
  const auto pass = low(std::span<const float>(sine(1000, 10000, 48000)));
  EXPECT_NEAR(rms(pass, 100), 10000 / std::sqrt(2.0), 15);
  // 16 output samples late: output m + 16 matches the input sine at 16 kHz sample m.
  for (std::size_t m = 100; m < 110; ++m) {
    // 16 outputs are 48 input samples, the delay of the centre tap.
    EXPECT_NEAR(pass[m + 16], 10000 * std::sin(2 * std::numbers::pi * 1000 * m / 16000), 3) << m;
  }
  Decimator high;
  const auto stop = high(std::span<const float>(sine(10000, 30000, 48000)));
  // 10 kHz lies above the 8 kHz limit of the 16 kHz output, so it must be removed.
  EXPECT_LT(rms(stop, 100), 30000 / std::sqrt(2.0) / 1000);  // more than 60 dB down
}

}  // namespace
}  // namespace vorlang
