// The body of the packed products, shared by the processor-specific kernels: each kernel file
// defines a vector type V for its registers and instantiates `product_tile` under its own
// instruction set (see packed_q8_avx512.cpp).
//
//   struct Wide { using F = __m512; using I = __m512i; static constexpr int LANES = 16; ... };
//   product_tile<Wide, 8>(group_weights, blocks, 0, xq, x_stride, in, bias, y, y_stride);
#pragma once

#include <cstdint>
#include <cstring>

#include "inference/marian/packed_q8_layout.h"

namespace inference::marian::packed {

// V::LANES outputs (rows first_row .. first_row + LANES - 1 of the group) for T input rows:
// y[c][r] = sum over blocks of dw[r] dx[c] (w[r] . x[c]). The input bytes are x + 128, so 128 times
// each weight block's sum is taken off again. Unrolled, so that the weights and sums stay in registers.
template <class V, int T>
inline void product_tile(const uint8_t* w, int64_t blocks, int first_row, const uint8_t* xq, int64_t x_stride, int64_t in,
                         const float* bias, float* y, int64_t y_stride) {
  typename V::F acc[T];
#pragma GCC unroll 8
  for (int c = 0; c < T; ++c) acc[c] = V::set1_f(0.0f);
  const typename V::I offset = V::set1_i(int32_t(0x80808080u));
  for (int64_t b = 0; b < blocks; ++b) {
    const uint8_t* blk = w + b * PACKED_BLOCK;
    V::prefetch(blk + PREFETCH_AHEAD);
    const typename V::F dw = V::load_scales(blk + 2 * first_row);
    typename V::I wv[8];
    typename V::I correction = V::set1_i(0);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      wv[j] = V::load_i(blk + 2 * GROUP + 64 * j + 4 * first_row);
      correction = V::dpbusd(correction, offset, wv[j]);
    }
#pragma GCC unroll 8
    for (int c = 0; c < T; ++c) {
      const uint8_t* xr = xq + c * x_stride;
      typename V::I sum = V::set1_i(0);
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
        int32_t four;
        std::memcpy(&four, xr + b * BLOCK + 4 * j, sizeof four);
        sum = V::dpbusd(sum, V::set1_i(four), wv[j]);
      }
      float dx;
      std::memcpy(&dx, xr + in + b * int64_t(sizeof(float)), sizeof dx);
      acc[c] = V::fmadd(V::to_float(V::sub_i(sum, correction)), V::mul(dw, V::set1_f(dx)), acc[c]);
    }
  }
  const typename V::F bias_v = bias ? V::load_f(bias + first_row) : V::set1_f(0.0f);
#pragma GCC unroll 8
  for (int c = 0; c < T; ++c) V::store_f(y + c * y_stride + first_row, V::add(acc[c], bias_v));
}

}  // namespace inference::marian::packed
