// The body of one attention head, shared by the builds for each instruction set
// (attention_avx512.cpp, attention_avx2.cpp, attention.cpp): included inside a file's target
// region after lanes.h, so it has internal linkage there.
//
//   attend_head<simd::Lanes<16>>(query, keys, values, mask, n, dh, scale, weights, out);
#pragma once

#include <cmath>
#include <cstdint>

#include "inference/marian/lanes.h"

namespace inference::marian::simd {

using AttendHead = void (*)(const float* q, const float* const* keys, const float* const* values, const float* mask,
                            int64_t n, int64_t dh, float scale, float* weights, float* out);

// The builds for processors with AVX-512 and with AVX2 and FMA (call only on those).
AttendHead avx512_attend_head();
AttendHead avx2_attend_head();

namespace {

// out[dh] = softmax(scale q.k_j + mask_j) weighted sum of v_j over the n keys (addresses of dh
// floats each); `weights` holds n floats of scratch.
template <class L>
void attend_head(const float* q, const float* const* keys, const float* const* values, const float* mask, int64_t n,
                 int64_t dh, float scale, float* weights, float* out) {
  using F = typename L::F;
  const int64_t whole = dh - dh % L::n;
  float best = -INFINITY;
  for (int64_t j = 0; j < n; ++j) {
    const float* k = keys[j];
    F acc = L::splat(0.0f);
    for (int64_t d = 0; d < whole; d += L::n) acc += L::load(q + d) * L::load(k + d);
    float s = L::sum(acc);
    for (int64_t d = whole; d < dh; ++d) s += q[d] * k[d];
    weights[j] = s * scale + (mask ? mask[j] : 0.0f);
    best = weights[j] > best ? weights[j] : best;
  }
  const int64_t whole_n = n - n % L::n;
  F run = L::splat(0.0f);
  for (int64_t j = 0; j < whole_n; j += L::n) {
    const F e = exp_negative<L>(L::load(weights + j) - L::splat(best));
    L::store(weights + j, e);
    run += e;
  }
  double total = L::sum(run);
  for (int64_t j = whole_n; j < n; ++j) total += weights[j] = std::exp(weights[j] - best);
  const auto norm = static_cast<float>(1.0 / total);
  for (int64_t d = 0; d < dh; ++d) out[d] = 0.0f;
  for (int64_t j = 0; j < n; ++j) {
    const float w = weights[j] * norm;
    const F wv = L::splat(w);
    const float* v = values[j];
    for (int64_t d = 0; d < whole; d += L::n) L::store(out + d, L::load(out + d) + wv * L::load(v + d));
    for (int64_t d = whole; d < dh; ++d) out[d] += w * v[d];
  }
}

}  // namespace
}  // namespace inference::marian::simd
