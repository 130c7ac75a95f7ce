#include "inference/marian/residual_norm.h"

#include <ggml.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace inference::marian {
namespace {

enum Source { INPUT, GAIN, BIAS, RESIDUAL };

const float* row_of(const ggml_tensor* t, int64_t row) {
  return reinterpret_cast<const float*>(static_cast<const char*>(t->data) + row * t->nb[1]);
}

// Each thread takes a run of rows. The sums run in double, as ggml's own normalisation does.
void normalise(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* x = dst->src[INPUT];
  const ggml_tensor* residual = dst->src[RESIDUAL];
  const auto* gain = static_cast<const float*>(dst->src[GAIN]->data);
  const auto* bias = static_cast<const float*>(dst->src[BIAS]->data);
  const int64_t n = x->ne[0], rows = x->ne[1];
  std::vector<float> sum(static_cast<size_t>(n));
  for (int64_t row = rows * ith / nth; row < rows * (ith + 1) / nth; ++row) {
    const float* a = row_of(x, row);
    const float* b = residual ? row_of(residual, row) : nullptr;
    double total = 0;
    for (int64_t i = 0; i < n; ++i) total += sum[i] = b ? a[i] + b[i] : a[i];
    const auto mean = static_cast<float>(total / double(n));
    double squares = 0;
    for (int64_t i = 0; i < n; ++i) {
      sum[i] -= mean;
      squares += double(sum[i] * sum[i]);
    }
    const float scale = 1.0f / std::sqrt(static_cast<float>(squares / double(n)) + LAYER_NORM_EPS);
    auto* out = reinterpret_cast<float*>(static_cast<char*>(dst->data) + row * dst->nb[1]);
    for (int64_t i = 0; i < n; ++i) out[i] = sum[i] * scale * gain[i] + bias[i];
  }
}

}  // namespace

ggml_tensor* residual_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* residual, ggml_tensor* gain, ggml_tensor* bias) {
  ggml_tensor* args[] = {x, gain, bias, residual};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, x->ne[0], x->ne[1], 1, 1, args, residual ? 4 : 3, normalise, GGML_N_TASKS_MAX,
                        nullptr);
}

}  // namespace inference::marian
