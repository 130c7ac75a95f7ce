// The streaming resampler against the closed form of its output: sample j lies at input
// position j x src / dst and is the Hann-windowed sinc sum over the input around it.
#include "vorlang/audio/dsp/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace vorlang {
namespace {

struct Kernel {
  double fc;
  int span;
};

Kernel kernel(int src, int dst) {
  const double fc = 0.5 * std::min(1.0, double(dst) / src) * 0.95;
  return {fc, static_cast<int>(std::ceil(16 / (2 * fc)))};
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (auto& v : x) v = dist(gen);
  return x;
}

// The output sample at position `t` of a stream whose input is `x`, counted in input samples
// from global index `origin`: the Hann-windowed sinc sum over the taps around t, with zeros
// outside the signal.
float reference_sample(const std::vector<float>& x, int src, int dst, double t, int64_t origin) {
  const auto [fc, span] = kernel(src, dst);
  const double w2 = 2 * fc;
  double sum = 0;
  const auto base = static_cast<int64_t>(std::floor(t));
  for (int64_t i = base - span; i <= base + span; ++i) {
    const int64_t g = origin + i;
    if (g < 0 || g >= static_cast<int64_t>(x.size())) continue;
    const double d = t - static_cast<double>(i);
    const double u = w2 * d;
    const double sinc = u == 0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
    const double hann = 0.5 + 0.5 * std::cos(std::numbers::pi * std::clamp(d / (span + 1), -1.0, 1.0));
    sum += x[g] * w2 * sinc * hann;
  }
  return static_cast<float>(sum);
}

// What a stream gives for `x` pushed in `pieces` (the last one final when `final`): the output
// of each push lies at positions pos + j x step, where pos starts at `span` samples after the
// origin, moves on by one step after the last output, and keeps span + 1 samples below it.
// A fresh resampler's output lies exactly on j x src / dst.
struct Stream {
  std::vector<float> out;
  std::vector<float> reference;
};

Stream stream(const std::vector<float>& x, int src, int dst, const std::vector<std::size_t>& pieces, bool final) {
  const int span = kernel(src, dst).span;
  const double step = double(src) / dst;
  Resampler r(src, dst);
  Stream result;
  double pos = span;
  int64_t origin = -span;  // global index of the first kept sample
  std::size_t at = 0;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const bool last_piece = final && p + 1 == pieces.size();
    const auto part = r.push(std::span<const float>(x.data() + at, pieces[p]), last_piece);
    at += pieces[p];
    if (part.empty()) continue;
    for (std::size_t j = 0; j < part.size(); ++j) {
      result.out.push_back(part[j]);
      result.reference.push_back(reference_sample(x, src, dst, pos + double(j) * step, origin));
    }
    pos = (pos + double(part.size() - 1) * step) + step;
    const auto cut = static_cast<int64_t>(std::floor(pos)) - span - 1;
    if (cut > 0) {
      pos -= double(cut);
      origin += cut;
    }
  }
  return result;
}

TEST(Resampler, KernelSizes) {
  struct Case { int src, dst; double fc; int span; };
  for (const Case& c : std::vector<Case>{{16000, 48000, 0.475, 17}, {48000, 48000, 0.475, 17}, {44100, 16000, 0.172336, 47},
                                         {48000, 16000, 0.158333, 51}, {32000, 16000, 0.2375, 34}, {192000, 48000, 0.11875, 68}}) {
    Resampler r(c.src, c.dst);
    EXPECT_NEAR(r.fc(), c.fc, 1e-6) << c.src << "->" << c.dst;
    EXPECT_EQ(r.span(), c.span) << c.src << "->" << c.dst;
    EXPECT_EQ(r.buffered(), std::size_t(c.span));
    EXPECT_EQ(r.pos(), c.span);
  }
}

TEST(Resampler, StreamsMatchTheReferenceExactly) {
  std::vector<float> sine(2000);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = float(10000 * std::sin(2 * std::numbers::pi * 440 * i / 44100));
  std::vector<float> impulse(200, 0.0f);
  impulse[100] = 1.0f;
  const auto noise3000 = noise(3000, 1);
  const auto noise1000 = noise(1000, 3);
  const auto noise10000 = noise(10000, 5);
  const std::vector<std::size_t> singles(1000, 1);
  struct Case {
    std::string name;
    int src, dst;
    const std::vector<float>& x;
    std::vector<std::size_t> pieces;
    bool final;
    std::size_t count;  // output samples in all
  };
  const std::vector<Case> cases = {
      {"whole, rising", 16000, 48000, noise3000, {3000}, true, 9001},
      {"whole, 44.1 kHz up", 44100, 48000, noise3000, {3000}, true, 3266},
      {"whole, 3:1 down", 48000, 16000, noise3000, {3000}, true, 1001},
      {"whole, 22.05 kHz up", 22050, 48000, noise3000, {3000}, true, 6531},
      {"whole, 2:1 down", 32000, 16000, noise3000, {3000}, true, 1501},
      {"sine", 44100, 48000, sine, {2000}, true, 2177},
      {"impulse", 16000, 48000, impulse, {200}, true, 601},
      {"one sample at a time", 44100, 48000, noise1000, singles, false, 1068},
      {"uneven pieces, then a flush", 48000, 16000, noise1000, {7, 300, 1, 692}, true, 1000 / 3 + 1},
      {"long push in three chunks", 44100, 48000, noise10000, {10000}, false, 10864},
      {"nothing, then just enough", 16000, 48000, noise1000, {0, 18, 1}, false, 1},
  };
  for (const Case& c : cases) {
    const Stream s = stream(c.x, c.src, c.dst, c.pieces, c.final);
    ASSERT_EQ(s.out.size(), c.count) << c.name;
    for (std::size_t j = 0; j < s.out.size(); ++j) {
      // Exact: the same kernel summed in the same order; below 1e-6 only the sign of a zero may differ.
      if (std::abs(s.reference[j]) > 1e-6f) {
        ASSERT_EQ(s.out[j], s.reference[j]) << c.name << ", sample " << j;
      } else {
        ASSERT_NEAR(s.out[j], s.reference[j], 1e-6) << c.name << ", sample " << j;
      }
    }
  }
}

TEST(Resampler, PiecesGiveTheStreamOfOnePushUpToPositionRounding) {
  const auto x = noise(1000, 3);
  const Stream whole = stream(x, 44100, 48000, {1000}, false);
  const Stream pieces = stream(x, 44100, 48000, std::vector<std::size_t>(1000, 1), false);
  ASSERT_EQ(pieces.out.size(), whole.out.size());
  std::size_t differing = 0;
  for (std::size_t j = 0; j < whole.out.size(); ++j) {
    // A position a hair below a whole input sample takes the tap set one sample earlier,
    // whose outermost tap weighs about 4e-5.
    ASSERT_NEAR(pieces.out[j], whole.out[j], 1e-4) << j;
    differing += pieces.out[j] != whole.out[j];
  }
  EXPECT_LT(differing, whole.out.size() / 100);
}

TEST(Resampler, WaitsForEnoughInput) {
  Resampler r(16000, 48000);
  EXPECT_TRUE(r.push(std::vector<float>{}).empty());
  EXPECT_EQ(r.buffered(), 17u);
  const auto x = noise(19, 9);
  EXPECT_TRUE(r.push(std::span<const float>(x.data(), 18)).empty());
  const auto first = r.push(std::span<const float>(x.data() + 18, 1));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], reference_sample(x, 16000, 48000, 17.0, -17));
}

TEST(Resample, LengthsRoundHalfToEven) {
  EXPECT_EQ(resample(noise(3, 1), 32000, 16000).size(), 2u);
  EXPECT_EQ(resample(noise(1, 1), 32000, 16000).size(), 0u);
  EXPECT_EQ(resample(noise(5, 1), 32000, 16000).size(), 2u);
  EXPECT_EQ(resample(noise(7, 1), 32000, 16000).size(), 4u);
  const auto x = noise(16000, 2);
  EXPECT_EQ(resample(x, 16000, 48000).size(), 48000u);
  EXPECT_EQ(Resampler(16000, 48000).push(x, true).size(), 48001u);
  const auto whole = resample(x, 16000, 48000);
  const Stream reference = stream(x, 16000, 48000, {x.size()}, true);
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), reference.reference.begin()));
}

TEST(Resample, EqualRatesReturnTheSamples) {
  const std::vector<int16_t> x = {1, -2, 32767, -32768};
  EXPECT_EQ(resample(std::span<const int16_t>(x), 48000, 48000), (std::vector<float>{1, -2, 32767, -32768}));
}

}  // namespace
}  // namespace vorlang
