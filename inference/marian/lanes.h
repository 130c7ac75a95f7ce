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

#include <cstddef>
#include <cstdint>
#include <utility>

namespace inference::marian::simd {
namespace {

template <int N>
struct Lanes {
  // may_alias: a vector is read from and written to float arrays in place. aligned(4): anywhere.
  typedef float F __attribute__((vector_size(sizeof(float) * N), aligned(4), may_alias));
  typedef int32_t I __attribute__((vector_size(sizeof(int32_t) * N), aligned(4), may_alias));
  static constexpr int64_t n = N;

  // Loads and stores are the vector's own moves. A memcpy is not: GCC expands it in the
  // baseline's 16-byte pieces even inside a wider target region, and the wide load that follows
  // two narrow stores waits for both to retire (this made the AVX2 build slower than the baseline's).
  [[gnu::always_inline]] static F load(const float* p) { return *reinterpret_cast<const F*>(p); }
  [[gnu::always_inline]] static void store(float* p, F v) { *reinterpret_cast<F*>(p) = v; }
  // x - 0 is x for every x (a -0 included), and the subtraction spreads x over the lanes.
  [[gnu::always_inline]] static F splat(float x) { return x - F{}; }

  // The lower and upper halves of a vector and a lane of it, in registers (never through memory).
  // V is always F or I; GCC checks a vector typedef that depends on N as a scalar until the
  // template is instantiated, so these take theirs as a parameter.
  template <class V, size_t... K>
  [[gnu::always_inline]] static auto low_half(V v, std::index_sequence<K...>) {
    return __builtin_shufflevector(v, v, int(K)...);
  }
  template <class V, size_t... K>
  [[gnu::always_inline]] static auto high_half(V v, std::index_sequence<K...>) {
    return __builtin_shufflevector(v, v, int(K + N / 2)...);
  }
  template <class V>
  [[gnu::always_inline]] static auto lane(V v, int k) {
    return v[k];
  }
  using Half = Lanes<N / 2>;

  // Halves added until one lane is left: a short chain of dependent additions.
  [[gnu::always_inline]] static float sum(F v) {
    if constexpr (N == 2) {
      return lane<F>(v, 0) + lane<F>(v, 1);
    } else {
      const auto k = std::make_index_sequence<N / 2>();
      return Half::sum(typename Half::F(low_half(v, k)) + typename Half::F(high_half(v, k)));
    }
  }
  [[gnu::always_inline]] static float max(F v) {
    if constexpr (N == 2) {
      return lane<F>(v, 0) > lane<F>(v, 1) ? lane<F>(v, 0) : lane<F>(v, 1);
    } else {
      const auto k = std::make_index_sequence<N / 2>();
      const typename Half::F a(low_half(v, k)), b(high_half(v, k));
      return Half::max(a > b ? a : b);
    }
  }
  // True when any lane of a comparison's result is set.
  [[gnu::always_inline]] static bool any(I mask) {
    if constexpr (N == 2) {
      return (lane<I>(mask, 0) | lane<I>(mask, 1)) != 0;
    } else {
      const auto k = std::make_index_sequence<N / 2>();
      return Half::any(typename Half::I(low_half(mask, k)) | typename Half::I(high_half(mask, k)));
    }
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
