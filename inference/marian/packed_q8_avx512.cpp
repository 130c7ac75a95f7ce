// The packed products with 512-bit registers and VPDPBUSD (AVX-512 VNNI): one register holds the
// sums of a whole group of sixteen rows, and eight input rows share each load of its weights.
#include <ggml.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "inference/marian/packed_q8_layout.h"

// GCC 12 takes the undefined lanes its AVX-512 conversions start from for uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define AVX512_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,f16c,fma")))

namespace inference::marian::packed {
namespace {

constexpr int64_t TILE = 8;  // input rows that share one load of weights

// Sixteen values times `id`, rounded to the nearest (even) whole number, plus 128, as bytes.
AVX512_VNNI inline __m128i offset_bytes(__m512 v, __m512 id) {
  const __m512 rounded = _mm512_roundscale_ps(_mm512_mul_ps(v, id), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm512_cvtepi32_epi8(_mm512_add_epi32(_mm512_cvtps_epi32(rounded), _mm512_set1_epi32(128)));
}

// Rounds to nearest even and keeps the scale's half-precision rounding, as ggml's own Q8_0 does.
AVX512_VNNI void quantize_row(const float* from, uint8_t* to, int64_t in) {
  auto* scales = reinterpret_cast<float*>(to + in);
  for (int64_t b = 0; b < in / BLOCK; ++b) {
    const __m512 lo = _mm512_loadu_ps(from + b * BLOCK), hi = _mm512_loadu_ps(from + b * BLOCK + 16);
    const float amax = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(lo), _mm512_abs_ps(hi)));
    const float d = amax / 127.0f;
    const __m512 id = _mm512_set1_ps(d != 0.0f ? 1.0f / d : 0.0f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + b * BLOCK), offset_bytes(lo, id));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + b * BLOCK + 16), offset_bytes(hi, id));
    scales[b] = ggml_fp16_to_fp32(ggml_fp32_to_fp16(d));
  }
}

// Sixteen outputs for T input rows: y[c][r] = sum over blocks of dw[r] dx[c] (w[r] . x[c]).
// The input bytes are x + 128, so 128 times each weight block's sum is taken off again.
template <int T>
AVX512_VNNI void group_tile(const uint8_t* w, int64_t blocks, const uint8_t* xq, int64_t x_stride, int64_t in,
                            const float* bias, float* y, int64_t y_stride) {
  // Unrolled, so that the weights and the sums stay in registers.
  __m512 acc[T];
#pragma GCC unroll 8
  for (int c = 0; c < T; ++c) acc[c] = _mm512_set1_ps(0.0f);
  const __m512i offset = _mm512_set1_epi32(int32_t(0x80808080u));
  for (int64_t b = 0; b < blocks; ++b) {
    const uint8_t* blk = w + b * PACKED_BLOCK;
    for (int64_t line = 0; line < PACKED_BLOCK; line += 64)
      _mm_prefetch(reinterpret_cast<const char*>(blk + PREFETCH_AHEAD + line), _MM_HINT_T0);
    const __m512 dw = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk)));
    __m512i wv[8];
    __m512i correction = _mm512_set1_epi32(0);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      wv[j] = _mm512_loadu_si512(blk + 2 * GROUP + 64 * j);
      correction = _mm512_dpbusd_epi32(correction, offset, wv[j]);
    }
#pragma GCC unroll 8
    for (int c = 0; c < T; ++c) {
      const uint8_t* xr = xq + c * x_stride;
      const uint8_t* xb = xr + b * BLOCK;
      __m512i sum = _mm512_set1_epi32(0);
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
        int32_t four;
        std::memcpy(&four, xb + 4 * j, sizeof four);
        sum = _mm512_dpbusd_epi32(sum, _mm512_set1_epi32(four), wv[j]);
      }
      float dx;
      std::memcpy(&dx, xr + in + b * int64_t(sizeof(float)), sizeof dx);
      const __m512 scale = _mm512_mul_ps(dw, _mm512_set1_ps(dx));
      acc[c] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(sum, correction)), scale, acc[c]);
    }
  }
  const __m512 bias_v = bias ? _mm512_loadu_ps(bias) : _mm512_set1_ps(0.0f);
#pragma GCC unroll 8
  for (int c = 0; c < T; ++c) _mm512_storeu_ps(y + c * y_stride, _mm512_add_ps(acc[c], bias_v));
}

using TileFn = void (*)(const uint8_t*, int64_t, const uint8_t*, int64_t, int64_t, const float*, float*, int64_t);
constexpr TileFn TILES[TILE] = {group_tile<1>, group_tile<2>, group_tile<3>, group_tile<4>,
                                group_tile<5>, group_tile<6>, group_tile<7>, group_tile<8>};

void group(const uint8_t* w, int64_t blocks, const uint8_t* xq, int64_t x_stride, int64_t rows, int64_t in,
           const float* bias, float* y, int64_t y_stride) {
  for (int64_t c = 0; c < rows; c += TILE)
    TILES[std::min(TILE, rows - c) - 1](w, blocks, xq + c * x_stride, x_stride, in, bias, y + c * y_stride, y_stride);
}

}  // namespace

const PackedKernels& avx512_vnni_kernels() {
  static const PackedKernels kernels{quantize_row, group};
  return kernels;
}

}  // namespace inference::marian::packed
