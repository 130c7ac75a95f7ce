// The decoding step's own graph operations (best tokens of each row, attention) against the same
// sums in double precision, at one and several threads.
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "inference/marian/attention.h"
#include "inference/marian/residual_norm.h"
#include "inference/marian/row_best.h"
#include "inference/marian/tests/ggml_fixture.h"

namespace inference::marian {
namespace {

class StepOpsTest : public testing::GgmlFixture<::testing::Test> {};

// Checks best_log_probs against a double-precision log-softmax of each row, ranked by a stable
// descending sort so that equal logits keep the lower token id first.
TEST_F(StepOpsTest, BestTokensAreTheTopLogProbabilities) {
  struct Case {
    int64_t vocab, rows;
    size_t count;
    float spread;
  };
  // With vocab 7 and count 7 every token of a row is returned, so the disabled token must come out
  // last with a score of minus infinity; the 60003-wide case with a large spread tests the
  // max-subtracted sums on long rows.
  for (const Case c : {Case{7, 3, 7, 1.0f}, Case{1001, 5, 8, 3.0f}, Case{60003, 4, 8, 40.0f}}) {
    // Each case runs at one and at three threads, and both runs must give the same ranking and
    // scores.
    for (int threads : {1, 3}) {
      ggml_tensor* logits = random(c.vocab, c.rows, 1, 1, c.spread);
      auto* x = static_cast<float*>(logits->data);
      // The infinity adds zero to the sum below and gives an expected score of minus infinity,
      // which only a count covering the whole row reaches.
      x[1] = -INFINITY;  // a disabled token
      // Tokens 2 and 5 of row 1 get the same logit; stable_sort keeps 2 ahead of 5, so the
      // operation must prefer the lower id too.
      x[c.vocab + 2] = x[c.vocab + 5];  // a tie goes to the lower token
      std::vector<ScoredToken> got;
      ggml_tensor* best = best_log_probs(ctx_, logits, c.count);
      compute(best, threads);
      read_best(best, got);
      // got is flat: count entries per row, rows in order.
      ASSERT_EQ(got.size(), c.count * c.rows);
      for (int64_t row = 0; row < c.rows; ++row) {
        const float* r = x + row * c.vocab;
        // Subtracting the row maximum keeps every exp at or below 1, so wide spreads cannot
        // overflow the double sum.
        const double top = *std::max_element(r, r + c.vocab);
        double sum = 0;
        for (int64_t i = 0; i < c.vocab; ++i) sum += std::exp(double(r[i]) - top);
        std::vector<int32_t> order(c.vocab);
        std::iota(order.begin(), order.end(), 0);
        // The rank order, with ties left in id order.
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return r[a] > r[b]; });
        for (size_t k = 0; k < c.count; ++k) {
          const auto& g = got[row * c.count + k];
          EXPECT_EQ(g.token, order[k]) << "vocab " << c.vocab << " row " << row << " rank " << k;
          // The log-softmax of the token: for a row {0, 0}, top is 0, sum is 2 and each expected
          // score is -ln 2, about -0.693.
          const double expected = r[order[k]] - top - std::log(sum);
          // Infinite scores are compared exactly because the difference of two infinities is NaN,
          // which EXPECT_NEAR would reject.
          if (std::isinf(expected))
            EXPECT_EQ(g.score, expected);
          else
            EXPECT_NEAR(g.score, expected, 2e-5 * (1 + std::abs(expected)));
        }
      }
    }
  }
}

// Checks grouped_attention: queries [dim, rows] whose consecutive rows share a group, against keys
// and values laid out [dh, keys, heads, groups], with an optional additive mask per group.
TEST_F(StepOpsTest, AttentionMatchesSoftmaxWeightedValues) {
  struct Case {
    int64_t dh, heads, keys, groups, rows_per_group;
    bool masked;
  };
  // The single-key case makes every softmax weight 1, so the output must equal the value; the
  // masked case has 19 keys over 3 groups of 4 rows.
  for (const Case c : {Case{4, 2, 1, 1, 1, false}, Case{64, 8, 19, 3, 4, true}, Case{20, 3, 7, 2, 2, false}}) {
    for (int threads : {1, 3}) {
      const int64_t dim = c.dh * c.heads, rows = c.groups * c.rows_per_group;
      ggml_tensor* q = random(dim, rows, 1, 1, 1.0f);
      ggml_tensor* k = random(c.dh, c.keys, c.heads, c.groups, 1.0f);
      ggml_tensor* v = random(c.dh, c.keys, c.heads, c.groups, 1.0f);
      ggml_tensor* mask = nullptr;
      if (c.masked) {
        mask = ggml_new_tensor_4d(ctx_, GGML_TYPE_F32, c.keys, 1, 1, c.groups);
        auto* m = static_cast<float*>(mask->data);
        // Group g masks key positions keys-1-g and above: group 0 loses its last key, group 2 its
        // last three, so each group keeps unmasked keys and the maximum weight stays finite while
        // masked weights underflow to zero.
        for (int64_t i = 0; i < c.keys * c.groups; ++i) m[i] = i % c.keys >= c.keys - 1 - i / c.keys ? -1e30f : 0.0f;
      }
      ggml_tensor* out = grouped_attention(ctx_, q, k, v, mask);
      compute(out, threads);
      const auto* Q = static_cast<const float*>(q->data);
      const auto* K = static_cast<const float*>(k->data);
      const auto* V = static_cast<const float*>(v->data);
      const auto* O = static_cast<const float*>(out->data);
      for (int64_t row = 0; row < rows; ++row) {
        // Rows of one group are consecutive: rows 0 to 3 read group 0 when rows_per_group is 4.
        const int64_t g = row / c.rows_per_group;
        for (int64_t h = 0; h < c.heads; ++h) {
          // Offset of key or value j of head h in group g, in the [dh, keys, heads, groups]
          // layout.
          const auto at = [&](int64_t j) { return ((g * c.heads + h) * c.keys + j) * c.dh; };
          std::vector<double> w(c.keys);
          for (int64_t j = 0; j < c.keys; ++j) {
            double s = 0;
            // Head h reads its own dh-wide slice of the query row; the dot product is then scaled
            // by 1/sqrt(dh).
            for (int64_t d = 0; d < c.dh; ++d) s += double(Q[row * dim + h * c.dh + d]) * K[at(j) + d];
            w[j] = s / std::sqrt(double(c.dh)) + (mask ? static_cast<const float*>(mask->data)[g * c.keys + j] : 0.0);
          }
          const double top = *std::max_element(w.begin(), w.end());
          double sum = 0;
          // Each weight is replaced by its shifted exponential while the sum is taken.
          for (auto& x : w) sum += x = std::exp(x - top);
          for (int64_t d = 0; d < c.dh; ++d) {
            double expected = 0;
            for (int64_t j = 0; j < c.keys; ++j) expected += w[j] / sum * V[at(j) + d];
            // The output has the query's layout, one dim-wide row per query row.
            EXPECT_NEAR(O[row * dim + h * c.dh + d], expected, 1e-5) << "dh " << c.dh << " row " << row << " head " << h;
          }
        }
      }
    }
  }
}

// Each row attends to the keys and values of its own ancestors, one per step.
TEST_F(StepOpsTest, HistoryAttentionFollowsEachRowsAncestors) {
  // Three steps of self-attention history for four current rows of two heads.
  const int64_t dh = 8, heads = 2, dim = dh * heads, rows = 4;
  // Step 0's block has only two rows, as the first step of a search before the beam widens.
  const std::vector<int64_t> rows_at = {2, 4, 4};  // rows of each step's block
  // ancestors[s][row] is the row of step s's block that the current row descends from: row 0 reads
  // step 0 row 0 and step 1 row 3, row 2 reads step 0 row 1 and step 1 row 2.
  const std::vector<std::vector<int32_t>> ancestors = {{0, 0, 1, 1}, {3, 0, 2, 2}, {0, 1, 2, 3}};  // the last: itself
  std::vector<ggml_tensor*> k, v;
  std::vector<const float*> keys, values;
  std::vector<const int32_t*> ancestor_rows;
  for (size_t s = 0; s < rows_at.size(); ++s) {
    // One key block and one value block per step, each [dim, rows of that step].
    k.push_back(random(dim, rows_at[s], 1, 1, 1.0f));
    v.push_back(random(dim, rows_at[s], 1, 1, 1.0f));
    keys.push_back(static_cast<const float*>(k.back()->data));
    values.push_back(static_cast<const float*>(v.back()->data));
    ancestor_rows.push_back(ancestors[s].data());
  }
  // The last step's keys and values arrive as the rows of a wider tensor, as a stacked projection
  // gives them; the operation writes them into the last blocks.
  std::vector<float> last_keys(static_cast<size_t>(dim * rows), 0.0f), last_values(last_keys.size(), 0.0f);
  // One wide tensor holds each row's three dim-wide parts; the views pick the second and third
  // parts, keeping the wide row stride.
  ggml_tensor* projected = random(3 * dim, rows, 1, 1, 1.0f);
  ggml_tensor* k_new = ggml_view_2d(ctx_, projected, dim, rows, projected->nb[1], dim * sizeof(float));
  ggml_tensor* v_new = ggml_view_2d(ctx_, projected, dim, rows, projected->nb[1], 2 * dim * sizeof(float));
  // The last step's entries now point at zero-filled buffers, so any value read there comes from
  // what the operation itself writes from the views.
  keys.back() = last_keys.data();
  values.back() = last_values.data();
  const auto* P = static_cast<const float*>(projected->data);
  // The last step reads the row's own projected key straight from the wide tensor; earlier steps
  // read the ancestor's row of that step's block.
  auto key_at = [&](size_t s, int64_t row, int64_t i) {
    return s + 1 == rows_at.size() ? P[row * 3 * dim + dim + i] : keys[s][ancestors[s][row] * dim + i];
  };
  auto value_at = [&](size_t s, int64_t row, int64_t i) {
    return s + 1 == rows_at.size() ? P[row * 3 * dim + 2 * dim + i] : values[s][ancestors[s][row] * dim + i];
  };
  const AttentionHistory history{keys.data(), values.data(), ancestor_rows.data(), int64_t(rows_at.size()), dim, heads,
                                 last_keys.data(), last_values.data()};
  for (int threads : {1, 3}) {
    // Only the query changes between thread counts; the history and the projected keys and values
    // stay the same.
    ggml_tensor* q = random(dim, rows, 1, 1, 1.0f);
    ggml_tensor* out = history_attention(ctx_, q, k_new, v_new, &history);
    compute(out, threads);
    const auto* Q = static_cast<const float*>(q->data);
    const auto* O = static_cast<const float*>(out->data);
    for (int64_t row = 0; row < rows; ++row) {
      for (int64_t h = 0; h < heads; ++h) {
        // One key per step per row, so each row attends over exactly three entries.
        std::vector<double> w(rows_at.size());
        for (size_t s = 0; s < rows_at.size(); ++s) {
          double dot = 0;
          for (int64_t d = 0; d < dh; ++d) dot += double(Q[row * dim + h * dh + d]) * key_at(s, row, h * dh + d);
          w[s] = dot / std::sqrt(double(dh));
        }
        const double top = *std::max_element(w.begin(), w.end());
        double sum = 0;
        for (auto& x : w) sum += x = std::exp(x - top);
        for (int64_t d = 0; d < dh; ++d) {
          double expected = 0;
          for (size_t s = 0; s < rows_at.size(); ++s) expected += w[s] / sum * value_at(s, row, h * dh + d);
          EXPECT_NEAR(O[row * dim + h * dh + d], expected, 1e-5) << "row " << row << " head " << h;
        }
      }
    }
  }
}

// Checks residual_norm: the sum of x and the optional residual, normalised per row with the
// population variance and LAYER_NORM_EPS, then scaled by gain and shifted by bias per column.
TEST_F(StepOpsTest, ResidualNormMatchesLayerNormOfTheSum) {
  struct Case {
    int64_t dim, rows;
    bool residual;
  };
  // Widths 8 without a residual, 512, and the odd 33, which no lane count above one divides.
  for (const Case c : {Case{8, 1, false}, Case{512, 7, true}, Case{33, 4, true}}) {
    for (int threads : {1, 3}) {
      ggml_tensor* x = random(c.dim, c.rows, 1, 1, 2.0f);
      ggml_tensor* r = c.residual ? random(c.dim, c.rows, 1, 1, 1.0f) : nullptr;
      ggml_tensor* gain = random(c.dim, 1, 1, 1, 1.0f);
      ggml_tensor* bias = random(c.dim, 1, 1, 1, 1.0f);
      ggml_tensor* out = residual_norm(ctx_, x, r, gain, bias);
      compute(out, threads);
      const auto* X = static_cast<const float*>(x->data);
      const auto* O = static_cast<const float*>(out->data);
      for (int64_t row = 0; row < c.rows; ++row) {
        std::vector<double> v(c.dim);
        for (int64_t i = 0; i < c.dim; ++i) v[i] = X[row * c.dim + i] + (r ? static_cast<const float*>(r->data)[row * c.dim + i] : 0.0);
        const double mean = std::accumulate(v.begin(), v.end(), 0.0) / double(c.dim);
        double var = 0;
        for (double e : v) var += (e - mean) * (e - mean);
        // Variance divides by dim, not dim - 1.
        const double scale = 1.0 / std::sqrt(var / double(c.dim) + LAYER_NORM_EPS);
        for (int64_t i = 0; i < c.dim; ++i) {
          // Gain and bias are one row, shared by all rows.
          const double expected = (v[i] - mean) * scale * static_cast<const float*>(gain->data)[i] +
                                  static_cast<const float*>(bias->data)[i];
          EXPECT_NEAR(O[row * c.dim + i], expected, 1e-5 * (1 + std::abs(expected))) << "dim " << c.dim << " row " << row;
        }
      }
    }
  }
}

}  // namespace
}  // namespace inference::marian
