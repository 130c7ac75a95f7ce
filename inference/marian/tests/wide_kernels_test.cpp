// Each instruction set's build of the attention and best-token kernels against the same sums in
// double precision; builds the processor cannot run are skipped with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "inference/marian/attention_head.h"
#include "inference/marian/cpu_features.h"
#include "inference/marian/row_best_kernel.h"

namespace inference::marian {
namespace {

// The three kernel builds under test.
enum class Build { baseline, avx2, avx512 };

std::string name_of(Build build) {
  switch (build) {
    case Build::baseline: return "baseline";
    case Build::avx2: return "avx2";
    case Build::avx512: return "avx512";
  }
  return "";
}

// The wide builds need FMA as well as their vector extension; the baseline runs anywhere.
bool runs(Build build) {
  const CpuFeatures& cpu = cpu_features();
  if (build == Build::avx2) return cpu.avx2 && cpu.fma;
  if (build == Build::avx512) return cpu.avx512 && cpu.fma;
  return true;
}

class WideKernelsTest : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    if (!runs(GetParam())) GTEST_SKIP() << "this processor does not run the " << name_of(GetParam()) << " build";
  }
  // Normally distributed values from a generator seeded with 11, so every run and build sees the
  // same data.
  std::vector<float> random(size_t n, float scale) {
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = normal(random_);
    return v;
  }
  std::mt19937 random_{11};
};

TEST_P(WideKernelsTest, AttendRowMatchesSoftmaxWeightedValues) {
  // The baseline build is the four-lane template; the wide builds come from their own accessors.
  const simd::AttendRow attend = GetParam() == Build::avx512 ? simd::avx512_attend_row()
                                 : GetParam() == Build::avx2 ? simd::avx2_attend_row()
                                                             : simd::AttendRow(simd::attend_row<simd::Lanes<4>>);
  struct Case {
    int64_t dh, heads, n;
    bool masked;
  };
  // Cases include a single key, a dh of 20 and one of 72, and masked rows with 37 and 17 keys.
  for (const Case c : {Case{64, 8, 37, true}, Case{20, 3, 5, false}, Case{4, 2, 1, false}, Case{72, 2, 17, true}}) {
    const int64_t dim = c.dh * c.heads;
    const auto q = random(size_t(dim), 1.0f);
    std::vector<std::vector<float>> k(size_t(c.n)), v(size_t(c.n));
    std::vector<const float*> keys, values;
    for (int64_t j = 0; j < c.n; ++j) {
      k[j] = random(size_t(dim), 1.0f);
      v[j] = random(size_t(dim), 1.0f);
      keys.push_back(k[j].data());
      values.push_back(v[j].data());
    }
    std::vector<float> mask(size_t(c.n), 0.0f);
    // Only the last key is masked; the others keep the maximum finite.
    if (c.masked) mask[static_cast<size_t>(c.n - 1)] = -1e30f;
    std::vector<float> weights(static_cast<size_t>(c.n * c.heads)), out(static_cast<size_t>(dim));
    const float scale = 1.0f / std::sqrt(float(c.dh));
    attend(q.data(), keys.data(), values.data(), c.dh, c.masked ? mask.data() : nullptr, c.n, c.heads, c.dh, scale,
           weights.data(), out.data());
    for (int64_t h = 0; h < c.heads; ++h) {
      std::vector<double> w(size_t(c.n));
      for (int64_t j = 0; j < c.n; ++j) {
        double s = 0;
        for (int64_t d = 0; d < c.dh; ++d) s += double(q[h * c.dh + d]) * k[j][h * c.dh + d];
        // Each key's weight is the scaled dot product plus its mask entry, which is 0 when the
        // case is unmasked.
        w[j] = s * scale + mask[j];
      }
      const double top = *std::max_element(w.begin(), w.end());
      double sum = 0;
      for (auto& x : w) sum += x = std::exp(x - top);
      for (int64_t d = 0; d < c.dh; ++d) {
        double expected = 0;
        for (int64_t j = 0; j < c.n; ++j) expected += w[j] / sum * v[j][h * c.dh + d];
        EXPECT_NEAR(out[h * c.dh + d], expected, 1e-5) << "dh " << c.dh << " head " << h << " lane " << d;
      }
    }
  }
}

// Checks the whole-row best-token kernel and the scan kernel fed in 512-wide pieces against the
// same double-precision ranking and log-sum-exp.
TEST_P(WideKernelsTest, BestLogitsWholeAndInPiecesMatchTheTopLogProbabilities) {
  const simd::BestOfLogits best_of = GetParam() == Build::avx512 ? simd::avx512_best_of_logits()
                                     : GetParam() == Build::avx2 ? simd::avx2_best_of_logits()
                                                                 : simd::BestOfLogits(simd::best_of_logits<simd::Lanes<4>>);
  const simd::ScanLogits scan_of = GetParam() == Build::avx512 ? simd::avx512_scan_logits()
                                   : GetParam() == Build::avx2 ? simd::avx2_scan_logits()
                                                               : simd::ScanLogits(simd::scan_logits<simd::Lanes<4>>);
  for (const size_t n : {size_t(7), size_t(1001), size_t(60003)}) {
    auto x = random(n, 5.0f);
    x[1] = -INFINITY;
    // The last two tokens tie, and the stable sort keeps the lower id first.
    x[n - 2] = x[n - 1];  // a tie goes to the lower token
    // With n = 7 the count is all 7 tokens, so the minus-infinity token ranks last.
    const size_t count = std::min<size_t>(8, n);
    const double top = *std::max_element(x.begin(), x.end());
    double sum = 0;
    for (float e : x) sum += std::exp(double(e) - top);
    const double lse = top + std::log(sum);
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return x[a] > x[b]; });

    std::vector<ScoredToken> whole;
    best_of(x.data(), n, count, whole);
    RowScan scan;
    // Each piece passes its start as the id offset so its tokens keep their row ids: 1001 tokens
    // go in as pieces of 512 and 489.
    for (size_t start = 0; start < n; start += 512)
      scan_of(x.data() + start, std::min<size_t>(512, n - start), int32_t(start), count, scan);
    // The scan's running maximum and rescaled sum must rebuild the row's log-sum-exp.
    const double scanned_lse = double(scan.top) + std::log(scan.sum);
    EXPECT_NEAR(scanned_lse, lse, 2e-5 * (1 + std::abs(lse))) << "n " << n;
    ASSERT_EQ(whole.size(), count);
    ASSERT_EQ(scan.best.size(), count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(whole[i].token, order[i]) << "n " << n << " rank " << i;
      EXPECT_EQ(scan.best[i].token, order[i]) << "n " << n << " rank " << i;
      const double expected = x[order[i]] - lse;
      // Minus infinity is compared exactly, since EXPECT_NEAR cannot compare two infinities.
      if (std::isinf(expected))
        EXPECT_EQ(whole[i].score, expected) << "n " << n << " rank " << i;
      else
        EXPECT_NEAR(whole[i].score, expected, 2e-5 * (1 + std::abs(lse))) << "n " << n << " rank " << i;
      // The scan's best entries hold the raw logits, not log-probabilities, and must match them
      // exactly.
      EXPECT_EQ(scan.best[i].score, x[order[i]]) << "n " << n << " rank " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, WideKernelsTest, ::testing::Values(Build::baseline, Build::avx2, Build::avx512),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace inference::marian
