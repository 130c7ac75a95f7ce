// The packed products with 256-bit registers and VPDPBUSD (AVX-VNNI, for processors without
// AVX-512): a group's sixteen rows run as two halves of eight, and four input rows share each load
// of a half's weights (sixteen registers hold the weights, the sums and the scales).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "inference/marian/packed_q8_layout.h"
#include "inference/marian/packed_q8_target.h"

// Everything below, the shared tile included, is built for AVX-VNNI (see packed_q8_avx512.cpp).
PACKED_Q8_TARGET_BEGIN("avx2,avxvnni,f16c,fma")
#include "inference/marian/packed_q8_tile.h"

namespace inference::marian::packed {
namespace {

constexpr int64_t TILE = 4;

struct Half {
  using F = __m256;
  using I = __m256i;
  static F set1_f(float v) { return _mm256_set1_ps(v); }
  static I set1_i(int32_t v) { return _mm256_set1_epi32(v); }
  static I load_i(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static F load_f(const float* p) { return _mm256_loadu_ps(p); }
  static F load_scales(const uint8_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  static void store_f(float* p, F v) { _mm256_storeu_ps(p, v); }
  static I dpbusd(I acc, I u, I s) { return _mm256_dpbusd_avx_epi32(acc, u, s); }
  static I sub_i(I a, I b) { return _mm256_sub_epi32(a, b); }
  static F to_float(I v) { return _mm256_cvtepi32_ps(v); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F fmadd(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
  static void prefetch(const uint8_t* p) {
    for (int64_t line = 0; line < PACKED_BLOCK; line += 64) _mm_prefetch(reinterpret_cast<const char*>(p + line), _MM_HINT_T0);
  }
};

using TileFn = void (*)(const uint8_t*, int64_t, int, const uint8_t*, int64_t, int64_t, const float*, float*, int64_t);
constexpr TileFn TILES[TILE] = {product_tile<Half, 1>, product_tile<Half, 2>, product_tile<Half, 3>, product_tile<Half, 4>};

void groups(const uint8_t* w, int64_t groups, int64_t blocks, const uint8_t* xq, int64_t x_stride, int64_t rows, int64_t in,
            const float* bias, float* y, int64_t y_stride) {
  for (int64_t g = 0; g < groups; ++g)
    for (int first_row = 0; first_row < GROUP; first_row += GROUP / 2)
      for (int64_t c = 0; c < rows; c += TILE)
        TILES[(rows - c < TILE ? rows - c : TILE) - 1](w + packed_offset(g, blocks, 0), blocks, first_row, xq + c * x_stride,
                                                        x_stride, in, bias ? bias + g * GROUP : nullptr,
                                                        y + c * y_stride + g * GROUP, y_stride);
}

}  // namespace

const PackedKernels& avx_vnni_kernels() {
  static const PackedKernels kernels{quantize_row_avx2, groups};
  return kernels;
}

}  // namespace inference::marian::packed
PACKED_Q8_TARGET_END()
