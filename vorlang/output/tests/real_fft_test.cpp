// The transforms against a direct evaluation of the discrete Fourier sums.
#include "vorlang/output/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace vorlang {
namespace {

// Each length n gets an input shorter than n; for example, n = 8 gives 6 samples and n = 2 gives
// 2. rfft must then zero-pad to n before transforming.
TEST(RealFft, MatchesTheDirectSumsAndInvertsExactly) {
  std::mt19937 random(3);
  std::normal_distribution<double> normal;
  for (std::size_t n : {2u, 4u, 8u, 64u, 256u}) {
    SCOPED_TRACE(n);
    std::vector<double> x(n - n / 4);  // shorter than n: zero-padded
    for (double& v : x) v = normal(random);
    const auto bins = rfft(x, n);
    // A real input of length n yields n/2 + 1 bins, for example 5 for n = 8, since the remaining
    // bins mirror these.
    ASSERT_EQ(bins.size(), n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
      std::complex<double> sum = 0.0;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // The sum runs only over x, because padded zeros add nothing; bin k weighs sample i by the
        // angle -2πki/n.
        sum += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * i) / double(n));
      }
      EXPECT_NEAR(std::abs(bins[k] - sum), 0.0, 1e-9) << k;
    }
    const auto back = irfft(bins, n);
    // The inverse returns all n samples, and the padded tail must come back as zeros.
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], i < x.size() ? x[i] : 0.0, 1e-12) << i;
  }
  // next_pow2 maps 0 to 1, keeps exact powers, and rounds anything above to the next power.
  EXPECT_EQ(next_pow2(0), 1u);
  EXPECT_EQ(next_pow2(65536), 65536u);
  EXPECT_EQ(next_pow2(65537), 131072u);
  // A transform length of 6, which is not a power of two, is refused with invalid_argument.
  EXPECT_THROW(rfft(std::vector<double>{1.0}, 6), std::invalid_argument);
}

}  // namespace
}  // namespace vorlang
