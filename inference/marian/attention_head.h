// The body of attention for one query row, shared by the builds for each instruction set
// (attention_avx512.cpp, attention_avx2.cpp, attention.cpp): included inside a file's target
// region after lanes.h, so it has internal linkage there.
//
//   attend_row<simd::Lanes<16>>(query, keys, values, head_stride, mask, n, heads, dh, scale, weights, out);
#pragma once

#include <cmath>
#include <cstdint>

#include "inference/marian/lanes.h"

namespace inference::marian::simd {

using AttendRow = void (*)(const float* q, const float* const* keys, const float* const* values, int64_t head_stride,
                           const float* mask, int64_t n, int64_t heads, int64_t dh, float scale, float* weights, float* out);

// The builds for processors with AVX-512 and with AVX2 and FMA (call only on those).
AttendRow avx512_attend_row();
AttendRow avx2_attend_row();

namespace {

template <class L>
[[gnu::always_inline]] inline float dot(const float* a, const float* b, int64_t whole, int64_t n) {
  typename L::F acc = L::splat(0.0f);
  for (int64_t d = 0; d < whole; d += L::n) acc += L::load(a + d) * L::load(b + d);
  float s = L::sum(acc);
  for (int64_t d = whole; d < n; ++d) s += a[d] * b[d];
  return s;
}

// Asks for the dh floats at p ahead of their use: the keys and values of a history sit in
// scattered rows that the processor's own prefetching does not foresee.
[[gnu::always_inline]] inline void prefetch(const float* p, int64_t dh) {
  for (int64_t d = 0; d < dh; d += 16) __builtin_prefetch(p + d, 0, 2);  // into the second-level cache
}

// o[0 .. COUNT lanes) = sum over j of w[j] v_j[0 .. COUNT lanes), summed in registers.
template <class L, int COUNT>
[[gnu::always_inline]] inline void weighted_sum(const float* w, const float* const* values, int64_t offset, int64_t n,
                                                 int64_t dh, float* o) {
  constexpr int64_t AHEAD = 4;
  typename L::F acc[COUNT];
#pragma GCC unroll 4
  for (int c = 0; c < COUNT; ++c) acc[c] = L::splat(0.0f);
  for (int64_t j = 0; j < n; ++j) {
    if (j + AHEAD < n) prefetch(values[j + AHEAD] + offset, dh);
    const typename L::F wv = L::splat(w[j]);
#pragma GCC unroll 4
    for (int c = 0; c < COUNT; ++c) acc[c] += wv * L::load(values[j] + offset + c * L::n);
  }
#pragma GCC unroll 4
  for (int c = 0; c < COUNT; ++c) L::store(o + c * L::n, acc[c]);
}

// out[heads * dh]: for each head h, softmax over the n keys of (scale q_h.k_jh + mask_j) weights the
// values v_jh. Key j of head h starts at keys[j] + h * head_stride (values alike), so that a
// layout with all heads of a position side by side is read front to back. `weights` holds
// heads * n floats of scratch.
template <class L>
void attend_row(const float* q, const float* const* keys, const float* const* values, int64_t head_stride,
                const float* mask, int64_t n, int64_t heads, int64_t dh, float scale, float* weights, float* out) {
  using F = typename L::F;
  constexpr int64_t AHEAD = 4;
  const int64_t whole = dh - dh % L::n, whole_n = n - n % L::n;
  for (int64_t j = 0; j < n; ++j) {
    if (j + AHEAD < n)
      for (int64_t h = 0; h < heads; ++h) prefetch(keys[j + AHEAD] + h * head_stride, dh);
    const float shift = mask ? mask[j] : 0.0f;
    for (int64_t h = 0; h < heads; ++h)
      weights[h * n + j] = dot<L>(q + h * dh, keys[j] + h * head_stride, whole, dh) * scale + shift;
  }
  for (int64_t h = 0; h < heads; ++h) {
    float* w = weights + h * n;
    float best = -INFINITY;
    for (int64_t j = 0; j < n; ++j) best = w[j] > best ? w[j] : best;
    F run = L::splat(0.0f);
    for (int64_t j = 0; j < whole_n; j += L::n) {
      const F e = exp_negative<L>(L::load(w + j) - L::splat(best));
      L::store(w + j, e);
      run += e;
    }
    double total = L::sum(run);
    for (int64_t j = whole_n; j < n; ++j) total += w[j] = std::exp(w[j] - best);
    const auto norm = static_cast<float>(1.0 / total);
    for (int64_t j = 0; j < n; ++j) w[j] *= norm;
  }
  for (int64_t h = 0; h < heads; ++h) {
    const float* w = weights + h * n;
    float* o = out + h * dh;
    int64_t d = 0;
    for (; d + 4 * L::n <= whole; d += 4 * L::n) weighted_sum<L, 4>(w, values, h * head_stride + d, n, 4 * L::n, o + d);
    for (; d < whole; d += L::n) weighted_sum<L, 1>(w, values, h * head_stride + d, n, L::n, o + d);
    for (; d < dh; ++d) {
      float sum = 0.0f;
      for (int64_t j = 0; j < n; ++j) sum += w[j] * values[j][h * head_stride + d];
      o[d] = sum;
    }
  }
}

}  // namespace
}  // namespace inference::marian::simd
