/*
 * Layer-normalises each row of x, first adding the matching residual row when one is given, as one
 * custom ggml operation. residual_norm hands the tensors to normalise, which sums the two rows
 * into a per-thread buffer, centres it on its mean, scales it by the inverse standard deviation
 * and applies gain and bias.
 */
#include "inference/marian/residual_norm.h"

#include <ggml.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "inference/marian/lanes.h"

namespace inference::marian {
namespace {

// The slots follow the argument order in residual_norm; RESIDUAL comes last so that it can be left
// out.
enum Source { INPUT, GAIN, BIAS, RESIDUAL };

const float* row_of(const ggml_tensor* t, int64_t row) {
  return reinterpret_cast<const float*>(static_cast<const char*>(t->data) + row * t->nb[1]);
}

// The sum of n floats in double, in eight independent running sums that the compiler can put
// side by side in registers.
double sum_of(const float* v, int64_t n) {
  constexpr int64_t WAYS = 8;
  double partial[WAYS] = {};
  int64_t i = 0;
  // For n = 20, this loop puts 16 values into the partial sums and the tail loop adds the last 4
  // directly.
  for (; i + WAYS <= n; i += WAYS)
    for (int64_t k = 0; k < WAYS; ++k) partial[k] += double(v[i + k]);
  double total = 0;
  for (; i < n; ++i) total += double(v[i]);
  for (double p : partial) total += p;
  return total;
}

double sum_of_squares(const float* v, int64_t n) {
  constexpr int64_t WAYS = 8;
  double partial[WAYS] = {};
  int64_t i = 0;
  for (; i + WAYS <= n; i += WAYS)
    for (int64_t k = 0; k < WAYS; ++k) partial[k] += double(v[i + k] * v[i + k]);
  double total = 0;
  for (; i < n; ++i) total += double(v[i] * v[i]);
  for (double p : partial) total += p;
  return total;
}

// Each thread takes a run of rows. The sums run in double, as ggml's own normalisation does.
void normalise(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* x = dst->src[INPUT];
  const ggml_tensor* residual = dst->src[RESIDUAL];
  const auto* gain = static_cast<const float*>(dst->src[GAIN]->data);
  const auto* bias = static_cast<const float*>(dst->src[BIAS]->data);
  const int64_t n = x->ne[0], rows = x->ne[1];
  // One buffer per call, reused for every row: it holds a + b, then the centred values.
  std::vector<float> buffer(static_cast<size_t>(n));
  float* __restrict sum = buffer.data();
  // Rows split as rows * ith / nth: for 10 rows and 4 threads, the runs are 0-1, 2-4, 5-6 and 7-9.
  for (int64_t row = rows * ith / nth; row < rows * (ith + 1) / nth; ++row) {
    const float* __restrict a = row_of(x, row);
    using L = simd::Lanes<4>;
    const int64_t whole = n - n % L::n;
    if (residual) {
      const float* __restrict b = row_of(residual, row);
      for (int64_t i = 0; i < whole; i += L::n) L::store(sum + i, L::load(a + i) + L::load(b + i));
      for (int64_t i = whole; i < n; ++i) sum[i] = a[i] + b[i];
    } else {
      for (int64_t i = 0; i < n; ++i) sum[i] = a[i];
    }
    // The mean is found in double but rounded to float before it is subtracted.
    const auto mean = static_cast<float>(sum_of(sum, n) / double(n));
    for (int64_t i = 0; i < whole; i += L::n) L::store(sum + i, L::load(sum + i) - L::splat(mean));
    for (int64_t i = whole; i < n; ++i) sum[i] -= mean;
    // The variance divides by n, and LAYER_NORM_EPS keeps a row of equal values finite, with scale
    // 1 / sqrt(eps).
    const float scale = 1.0f / std::sqrt(static_cast<float>(sum_of_squares(sum, n) / double(n)) + LAYER_NORM_EPS);
    float* __restrict out = reinterpret_cast<float*>(static_cast<char*>(dst->data) + row * dst->nb[1]);
    for (int64_t i = 0; i < whole; i += L::n)
      L::store(out + i, L::load(sum + i) * L::splat(scale) * L::load(gain + i) + L::load(bias + i));
    for (int64_t i = whole; i < n; ++i) out[i] = sum[i] * scale * gain[i] + bias[i];
  }
}

}  // namespace

ggml_tensor* residual_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* residual, ggml_tensor* gain, ggml_tensor* bias) {
  // With 3 arguments the RESIDUAL slot holds no tensor, which normalise reads as the copy path.
  ggml_tensor* args[] = {x, gain, bias, residual};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, x->ne[0], x->ne[1], 1, 1, args, residual ? 4 : 3, normalise, GGML_N_TASKS_MAX,
                        nullptr);
}

}  // namespace inference::marian
