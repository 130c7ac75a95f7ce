#include "inference/marian/row_best.h"

#include <ggml.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace inference::marian {
namespace {

// Each thread takes every nth row. A row's log-probabilities are x - lse with
// lse = x_best - log(p_best): p_best >= 1 / vocabulary is never rounded to 0, unlike the smallest.
void best_rows(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* logits = dst->src[0];
  const ggml_tensor* probs = dst->src[1];
  const auto vocab = static_cast<size_t>(logits->ne[0]);
  const auto count = static_cast<size_t>(dst->ne[0] / 2);
  std::vector<ScoredToken> best;
  best.reserve(count + 1);
  for (int64_t row = ith; row < dst->ne[1]; row += nth) {
    const auto* x = reinterpret_cast<const float*>(static_cast<const char*>(logits->data) + row * logits->nb[1]);
    const auto* p = reinterpret_cast<const float*>(static_cast<const char*>(probs->data) + row * probs->nb[1]);
    size_t arg = 0;
    for (size_t i = 1; i < vocab; ++i)
      if (x[i] > x[arg]) arg = i;
    const auto lse = static_cast<float>(double(x[arg]) - std::log(double(p[arg])));
    best_of_row(x, vocab, -lse, count, best);
    auto* to = reinterpret_cast<float*>(static_cast<char*>(dst->data) + row * dst->nb[1]);
    for (size_t k = 0; k < count; ++k) {
      to[2 * k] = best[k].score;
      std::memcpy(&to[2 * k + 1], &best[k].token, sizeof(int32_t));
    }
  }
}

}  // namespace

void best_of_row(const float* values, size_t n, float shift, size_t count, std::vector<ScoredToken>& out) {
  out.clear();
  auto worse = [](const ScoredToken& a, const ScoredToken& b) {
    return a.score > b.score || (a.score == b.score && a.token < b.token);
  };
  for (size_t i = 0; i < n; ++i) {
    const float v = values[i] + shift;
    if (out.size() == count && !(v > out.back().score)) continue;
    ScoredToken c{v, static_cast<int32_t>(i)};
    out.insert(std::upper_bound(out.begin(), out.end(), c, worse), c);
    if (out.size() > count) out.pop_back();
  }
}

ggml_tensor* best_log_probs(ggml_context* ctx, ggml_tensor* logits, ggml_tensor* probs, size_t count) {
  ggml_tensor* args[] = {logits, probs};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, static_cast<int64_t>(2 * count), logits->ne[1], 1, 1, args, 2, best_rows,
                        GGML_N_TASKS_MAX, nullptr);
}

void read_best(const ggml_tensor* best, std::vector<ScoredToken>& out) {
  const auto count = static_cast<size_t>(best->ne[0] / 2);
  const auto rows = static_cast<size_t>(best->ne[1]);
  out.resize(rows * count);
  for (size_t row = 0; row < rows; ++row) {
    const auto* from = reinterpret_cast<const float*>(static_cast<const char*>(best->data) + row * best->nb[1]);
    for (size_t k = 0; k < count; ++k) {
      out[row * count + k].score = from[2 * k];
      std::memcpy(&out[row * count + k].token, &from[2 * k + 1], sizeof(int32_t));
    }
  }
}

}  // namespace inference::marian
