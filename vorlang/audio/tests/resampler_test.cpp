// The streaming resampler against the closed form of its output: sample j lies at input
// position j x src / dst and is the Hann-windowed sinc sum over the input around it.
#include "vorlang/audio/resampler.h"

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

// Output sample j of the stream, with zeros before the first input sample and after the last.
double reference_sample(const std::vector<float>& x, int src, int dst, std::size_t j) {
  const auto [fc, span] = kernel(src, dst);
  const double t = double(j) * src / dst;
  const double w2 = 2 * fc;
  double sum = 0;
  const long base = static_cast<long>(std::floor(t));
  for (long i = base - span; i <= base + span; ++i) {
    if (i < 0 || i >= static_cast<long>(x.size())) continue;
    const double d = t - i;
    const double u = w2 * d;
    const double sinc = u == 0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
    const double hann = 0.5 + 0.5 * std::cos(std::numbers::pi * std::clamp(d / (span + 1), -1.0, 1.0));
    sum += x[i] * w2 * sinc * hann;
  }
  return sum;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (auto& v : x) v = dist(gen);
  return x;
}

// Positions carried across pushes differ from j x src / dst in the last bits; a position that
// lands a hair below a whole input sample takes the tap set one sample earlier, whose outermost
// tap weighs about 4e-5. `tolerance` covers that for streamed output.
void expect_matches_reference(const std::vector<float>& out, const std::vector<float>& x, int src, int dst,
                              double tolerance = 1e-5) {
  for (std::size_t j = 0; j < out.size(); ++j) {
    const double want = reference_sample(x, src, dst, j);
    ASSERT_NEAR(out[j], want, tolerance * (1 + std::abs(want))) << "sample " << j << " " << src << "->" << dst;
  }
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

TEST(Resampler, WholeSignalsMatchTheClosedForm) {
  for (auto [src, dst] : std::vector<std::pair<int, int>>{{16000, 48000}, {44100, 48000}, {48000, 16000}, {22050, 48000}, {32000, 16000}}) {
    const auto x = noise(3000, src);
    Resampler r(src, dst);
    expect_matches_reference(r.push(x, true), x, src, dst);
  }
  // A sine and an impulse.
  std::vector<float> s(2000);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = float(10000 * std::sin(2 * std::numbers::pi * 440 * i / 44100));
  expect_matches_reference(Resampler(44100, 48000).push(s, true), s, 44100, 48000);
  std::vector<float> impulse(200, 0.0f);
  impulse[100] = 1.0f;
  expect_matches_reference(Resampler(16000, 48000).push(impulse, true), impulse, 16000, 48000);
}

TEST(Resampler, PiecesGiveTheSameStreamAsOnePush) {
  const auto x = noise(1000, 3);
  Resampler whole(44100, 48000);
  const auto all = whole.push(x);
  Resampler single(44100, 48000);
  std::vector<float> pieces;
  for (float v : x) {
    auto part = single.push(std::span<const float>(&v, 1));
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  ASSERT_EQ(pieces.size(), all.size());
  for (std::size_t j = 0; j < all.size(); ++j) ASSERT_NEAR(pieces[j], all[j], 1e-4) << j;
  expect_matches_reference(pieces, x, 44100, 48000, 1e-4);
  // Uneven pieces, then a final flush.
  Resampler uneven(48000, 16000);
  std::vector<float> out;
  std::size_t at = 0;
  for (std::size_t n : {7u, 300u, 1u, 692u}) {
    auto part = uneven.push(std::span<const float>(x.data() + at, n), at + n == x.size());
    out.insert(out.end(), part.begin(), part.end());
    at += n;
  }
  expect_matches_reference(out, x, 48000, 16000, 1e-4);
  EXPECT_EQ(out.size(), std::size_t(1000 / 3.0) + 1);
}

TEST(Resampler, WaitsForEnoughInput) {
  Resampler r(16000, 48000);
  EXPECT_TRUE(r.push(std::vector<float>{}).empty());
  EXPECT_EQ(r.buffered(), 17u);
  const auto x = noise(19, 9);
  EXPECT_TRUE(r.push(std::span<const float>(x.data(), 18)).empty());
  const auto first = r.push(std::span<const float>(x.data() + 18, 1));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NEAR(first[0], reference_sample(x, 16000, 48000, 0), 1e-6);
}

TEST(Resampler, LongPushIsChunkedWithoutChangingValues) {
  const auto x = noise(10000, 5);
  Resampler r(44100, 48000);
  const auto out = r.push(x);
  EXPECT_GT(out.size(), 8192u);  // three chunks of output positions
  expect_matches_reference(out, x, 44100, 48000);
}

TEST(Resample, LengthsRoundHalfToEven) {
  EXPECT_EQ(resample(noise(3, 1), 32000, 16000).size(), 2u);
  EXPECT_EQ(resample(noise(1, 1), 32000, 16000).size(), 0u);
  EXPECT_EQ(resample(noise(5, 1), 32000, 16000).size(), 2u);
  EXPECT_EQ(resample(noise(7, 1), 32000, 16000).size(), 4u);
  const auto x = noise(16000, 2);
  EXPECT_EQ(resample(x, 16000, 48000).size(), 48000u);
  EXPECT_EQ(Resampler(16000, 48000).push(x, true).size(), 48001u);
  expect_matches_reference(resample(x, 16000, 48000), x, 16000, 48000);
}

TEST(Resample, EqualRatesReturnTheSamples) {
  const std::vector<int16_t> x = {1, -2, 32767, -32768};
  EXPECT_EQ(resample(std::span<const int16_t>(x), 48000, 48000), (std::vector<float>{1, -2, 32767, -32768}));
}

}  // namespace
}  // namespace vorlang
