// The packed products with 256-bit registers and VPDPBUSD (AVX-VNNI, for processors without
// AVX-512): a group's sixteen rows run as two halves of eight, and four input rows share each load
// of a half's weights (sixteen registers hold the weights, the sums and the scales).
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "inference/marian/packed_q8_layout.h"

#define AVX_VNNI __attribute__((target("avx2,avxvnni,f16c,fma")))

namespace inference::marian::packed {
namespace {

constexpr int64_t TILE = 4;
constexpr int64_t HALF = GROUP / 2;

// Eight outputs (rows 8 h .. 8 h + 7 of the group) for T input rows; see packed_q8_avx512.cpp.
template <int T>
AVX_VNNI void half_tile(const uint8_t* w, int64_t blocks, int h, const uint8_t* xq, int64_t x_stride, int64_t in,
                        const float* bias, float* y, int64_t y_stride) {
  __m256 acc[T];
#pragma GCC unroll 4
  for (int c = 0; c < T; ++c) acc[c] = _mm256_set1_ps(0.0f);
  const __m256i offset = _mm256_set1_epi32(int32_t(0x80808080u));
  for (int64_t b = 0; b < blocks; ++b) {
    const uint8_t* blk = w + b * PACKED_BLOCK;
    for (int64_t line = 0; line < PACKED_BLOCK; line += 64)
      _mm_prefetch(reinterpret_cast<const char*>(blk + PREFETCH_AHEAD + line), _MM_HINT_T0);
    const __m256 dw = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 2 * HALF * h)));
    __m256i wv[8];
    __m256i correction = _mm256_set1_epi32(0);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      wv[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 2 * GROUP + 64 * j + 32 * h));
      correction = _mm256_dpbusd_avx_epi32(correction, offset, wv[j]);
    }
#pragma GCC unroll 4
    for (int c = 0; c < T; ++c) {
      const uint8_t* xr = xq + c * x_stride;
      const uint8_t* xb = xr + b * BLOCK;
      __m256i sum = _mm256_set1_epi32(0);
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
        int32_t four;
        std::memcpy(&four, xb + 4 * j, sizeof four);
        sum = _mm256_dpbusd_avx_epi32(sum, _mm256_set1_epi32(four), wv[j]);
      }
      float dx;
      std::memcpy(&dx, xr + in + b * int64_t(sizeof(float)), sizeof dx);
      const __m256 scale = _mm256_mul_ps(dw, _mm256_set1_ps(dx));
      acc[c] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(sum, correction)), scale, acc[c]);
    }
  }
  const __m256 bias_v = bias ? _mm256_loadu_ps(bias + HALF * h) : _mm256_set1_ps(0.0f);
#pragma GCC unroll 4
  for (int c = 0; c < T; ++c) _mm256_storeu_ps(y + c * y_stride + HALF * h, _mm256_add_ps(acc[c], bias_v));
}

using TileFn = void (*)(const uint8_t*, int64_t, int, const uint8_t*, int64_t, int64_t, const float*, float*, int64_t);
constexpr TileFn TILES[TILE] = {half_tile<1>, half_tile<2>, half_tile<3>, half_tile<4>};

void group(const uint8_t* w, int64_t blocks, const uint8_t* xq, int64_t x_stride, int64_t rows, int64_t in,
           const float* bias, float* y, int64_t y_stride) {
  for (int h = 0; h < 2; ++h)
    for (int64_t c = 0; c < rows; c += TILE)
      TILES[std::min(TILE, rows - c) - 1](w, blocks, h, xq + c * x_stride, x_stride, in, bias, y + c * y_stride, y_stride);
}

}  // namespace

const PackedKernels& avx_vnni_kernels() {
  static const PackedKernels kernels{quantize_row_portable, group};
  return kernels;
}

}  // namespace inference::marian::packed
