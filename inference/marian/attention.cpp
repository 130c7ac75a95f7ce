#include "inference/marian/attention.h"

#include <ggml.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace inference::marian {
namespace {

enum Source { QUERIES, KEYS, VALUES, MASK };

const float* at(const ggml_tensor* t, int64_t i1, int64_t i2 = 0, int64_t i3 = 0) {
  return reinterpret_cast<const float*>(static_cast<const char*>(t->data) + i1 * t->nb[1] + i2 * t->nb[2] + i3 * t->nb[3]);
}

// Four independent 4-wide sums keep the products of a 64-wide head from waiting on each other.
[[gnu::always_inline]] inline float dot(const float* a, const float* b, int64_t n) {
  typedef float v4 __attribute__((vector_size(16), aligned(4)));
  int64_t i = 0;
  float sum = 0.0f;
  if (n >= 16) {
    v4 acc[4] = {};
    for (; i + 16 <= n; i += 16)
      for (int k = 0; k < 4; ++k)
        acc[k] += *reinterpret_cast<const v4*>(a + i + 4 * k) * *reinterpret_cast<const v4*>(b + i + 4 * k);
    const v4 total = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    sum = (total[0] + total[2]) + (total[1] + total[3]);
  }
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// Each thread takes every nth (row, head) pair.
void attend(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* q = dst->src[QUERIES];
  const ggml_tensor* keys = dst->src[KEYS];
  const ggml_tensor* values = dst->src[VALUES];
  const ggml_tensor* mask = dst->src[MASK];
  const int64_t dh = keys->ne[0], n = keys->ne[1], heads = keys->ne[2], groups = keys->ne[3];
  const int64_t rows = q->ne[1], rows_per_group = rows / groups;
  const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
  std::vector<float> weights(static_cast<size_t>(n));
  for (int64_t task = ith; task < rows * heads; task += nth) {
    const int64_t row = task / heads, h = task % heads, group = row / rows_per_group;
    const float* query = at(q, row) + h * dh;
    const float* masked = mask ? at(mask, 0, 0, group) : nullptr;
    float best = -INFINITY;
    for (int64_t j = 0; j < n; ++j) {
      weights[j] = dot(query, at(keys, j, h, group), dh) * scale + (masked ? masked[j] : 0.0f);
      best = std::max(best, weights[j]);
    }
    double total = 0;
    for (int64_t j = 0; j < n; ++j) total += weights[j] = std::exp(weights[j] - best);
    const auto norm = static_cast<float>(1.0 / total);
    float* out = reinterpret_cast<float*>(static_cast<char*>(dst->data) + row * dst->nb[1]) + h * dh;
    std::fill(out, out + dh, 0.0f);
    for (int64_t j = 0; j < n; ++j) {
      const float w = weights[j] * norm;
      const float* value = at(values, j, h, group);
      for (int64_t d = 0; d < dh; ++d) out[d] += w * value[d];
    }
  }
}

}  // namespace

ggml_tensor* grouped_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* keys, ggml_tensor* values, ggml_tensor* mask,
                            std::initializer_list<ggml_tensor*> after) {
  std::vector<ggml_tensor*> args{q, keys, values, mask};  // a missing mask stays a null source
  args.insert(args.end(), after.begin(), after.end());
  return ggml_custom_4d(ctx, GGML_TYPE_F32, q->ne[0], q->ne[1], 1, 1, args.data(), static_cast<int>(args.size()), attend,
                        GGML_N_TASKS_MAX, nullptr);
}

}  // namespace inference::marian
