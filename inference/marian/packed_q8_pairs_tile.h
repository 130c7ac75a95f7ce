// The body of the packed products for processors without VNNI, shared by their kernels
// (packed_q8_avx2.cpp, packed_q8_avx512bw.cpp): each defines a vector type V for its registers
// and instantiates `pairs_tile` under its own instruction set.
//
//   struct Ymm { using F = __m256; using I = __m256i; using Signs = __m256i; ... };
//   pairs_tile<Ymm, 4>(group_weights, blocks, 0, xq, x_stride, in, bias, y, y_stride);
//
// VPMADDUBSW multiplies unsigned by signed bytes and adds neighbouring pairs into 16 bits with
// saturation; VPMADDWD with ones then adds neighbouring pairs of those into 32 bits, which is what
// one VPDPBUSD does. The input bytes are signed here (x in -127 .. 127) and each product is taken
// as |w| times x with w's sign: no pair exceeds 2 * 128 * 127 = 32512, so nothing saturates and
// every sum is the exact one the VNNI kernels find. The results are the same bits as theirs.
#pragma once

#include <cstdint>
#include <cstring>

#include "inference/marian/packed_q8_layout.h"

namespace inference::marian::packed {

// V::LANES outputs (rows first_row .. first_row + LANES - 1 of the group) for T input rows:
// y[c][r] = sum over blocks of dw[r] dx[c] (w[r] . x[c]), plus the bias, the scaling in the VNNI
// kernels' order. Unrolled, so that the sums stay in registers.
template <class V, int T>
inline void pairs_tile(const uint8_t* w, int64_t blocks, int first_row, const uint8_t* xq, int64_t x_stride, int64_t in,
                       const float* bias, float* y, int64_t y_stride) {
  typename V::F acc[T];
#pragma GCC unroll 8
  for (int c = 0; c < T; ++c) acc[c] = V::set1_f(0.0f);
  const typename V::I ones = V::set1_i16(1);
  for (int64_t b = 0; b < blocks; ++b) {
    const uint8_t* blk = w + b * PACKED_BLOCK;
    V::prefetch(blk + PREFETCH_AHEAD);
    typename V::I sum[T];
#pragma GCC unroll 8
    for (int c = 0; c < T; ++c) sum[c] = V::set1_i(0);
    // Left rolled: unrolled, GCC regroups the additions into a tree whose terms leave the registers.
#pragma GCC unroll 1
    for (int j = 0; j < 8; ++j) {
      const typename V::I wv = V::load_i(blk + 2 * GROUP + 64 * j + 4 * first_row);
      const typename V::I magnitude = V::abs_i8(wv);
      const typename V::Signs signs = V::signs_of(wv);
#pragma GCC unroll 8
      for (int c = 0; c < T; ++c) {
        int32_t four;
        std::memcpy(&four, xq + c * x_stride + b * BLOCK + 4 * j, sizeof four);
        const typename V::I x = V::with_signs(V::set1_i(four), signs);
        sum[c] = V::add_i(sum[c], V::madd_i16(V::maddubs(magnitude, x), ones));
      }
    }
    const typename V::F dw = V::load_scales(blk + 2 * first_row);
#pragma GCC unroll 8
    for (int c = 0; c < T; ++c) {
      float dx;
      std::memcpy(&dx, xq + c * x_stride + in + b * int64_t(sizeof(float)), sizeof dx);
      acc[c] = V::fmadd(V::to_float(sum[c]), V::mul(dw, V::set1_f(dx)), acc[c]);
    }
  }
  const typename V::F bias_v = bias ? V::load_f(bias + first_row) : V::set1_f(0.0f);
#pragma GCC unroll 8
  for (int c = 0; c < T; ++c) V::store_f(y + c * y_stride + first_row, V::add(acc[c], bias_v));
}

}  // namespace inference::marian::packed
