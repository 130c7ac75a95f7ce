// Float vectors of N lanes for the kernels that are built once per instruction set (attention and
// the best-token pass): a kernel file includes this inside its target region (see
// packed_q8_target.h) and instantiates the kernels with the width its registers hold. Everything
// here has internal linkage, so the copies built for different instruction sets never merge.
//
//   PACKED_Q8_TARGET_BEGIN("avx512f,avx512bw,avx512vl,fma")
//   #include "inference/marian/lanes.h"
//   using W = simd::Lanes<16>;
//   W::F e = simd::exp_negative<W>(W::load(x) - W::splat(top));
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace inference::marian::simd {
namespace {

template <int N>
struct Lanes {
  typedef float F __attribute__((vector_size(sizeof(float) * N), aligned(4)));
  typedef int32_t I __attribute__((vector_size(sizeof(int32_t) * N), aligned(4)));
  static constexpr int64_t n = N;

  [[gnu::always_inline]] static F load(const float* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static void store(float* p, F v) { std::memcpy(p, &v, sizeof v); }
  // The lanes are reached through bit casts (the builtin: a library function would be built for
  // the baseline), never through the vector's address, so that a running sum stays in its register.
  [[gnu::always_inline]] static F splat(float x) {
    std::array<float, N> lanes;
    lanes.fill(x);
    return __builtin_bit_cast(F, lanes);
  }
  // Halves added until one lane is left: a short chain of dependent additions.
  [[gnu::always_inline]] static float sum(F v) {
    if constexpr (N <= 2) {
      const auto lanes = __builtin_bit_cast(std::array<float, N>, v);
      return N == 1 ? lanes[0] : lanes[0] + lanes[N - 1];
    } else {
      struct Halves {
        typename Lanes<N / 2>::F low, high;
      };
      const auto halves = __builtin_bit_cast(Halves, v);
      return Lanes<N / 2>::sum(halves.low + halves.high);
    }
  }
  [[gnu::always_inline]] static float max(F v) {
    const auto lanes = __builtin_bit_cast(std::array<float, N>, v);
    float m = lanes[0];
    for (int i = 1; i < N; ++i) m = m > lanes[i] ? m : lanes[i];
    return m;
  }
  // True when any lane of a comparison's result is set.
  [[gnu::always_inline]] static bool any(I mask) {
    const auto lanes = __builtin_bit_cast(std::array<int32_t, N>, mask);
    int32_t all = 0;
    for (int i = 0; i < N; ++i) all |= lanes[i];
    return all != 0;
  }
};

// e^x for x <= 0 to within a few units in the last place (Cephes' polynomial); below -87 it gives
// about 1e-38 instead of 0, far under a sum that holds e^0.
template <class L>
[[gnu::always_inline]] inline typename L::F exp_negative(typename L::F x) {
  using F = typename L::F;
  using I = typename L::I;
  x = x < L::splat(-87.0f) ? L::splat(-87.0f) : x;
  const F fx = x * L::splat(1.44269504088896341f) + L::splat(0.5f);
  I n = __builtin_convertvector(fx, I);
  n += (__builtin_convertvector(n, F) > fx);  // truncation to floor: true lanes are -1
  const F whole = __builtin_convertvector(n, F);
  x = x - whole * L::splat(0.693359375f) - whole * L::splat(-2.12194440e-4f);
  F y = L::splat(1.9875691500e-4f);
  y = y * x + L::splat(1.3981999507e-3f);
  y = y * x + L::splat(8.3334519073e-3f);
  y = y * x + L::splat(4.1665795894e-2f);
  y = y * x + L::splat(1.6666665459e-1f);
  y = y * x + L::splat(5.0000001201e-1f);
  y = y * (x * x) + x + L::splat(1.0f);
  const F power = (F)((n + 127) << 23);  // the same bits read as floats: 2^n
  return y * power;
}

}  // namespace
}  // namespace inference::marian::simd
