// The packed products with 512-bit registers and no VNNI (AVX-512 BW): one register holds the sums
// of a whole group of sixteen rows and eight input rows share each load of its weights, as on
// AVX-512 VNNI; the sums of four byte products take three instructions instead of one
// (packed_q8_pairs_tile.h), and a weight's sign reaches the input through a mask.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "inference/marian/packed_q8_layout.h"
#include "inference/marian/packed_q8_target.h"

// Everything below, the shared tile included, is built for AVX-512 BW (see packed_q8_avx512.cpp).
PACKED_Q8_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512dq,avx2,f16c,fma")
// GCC 12 takes the undefined lanes its AVX-512 conversions start from for uninitialised values.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "inference/marian/packed_q8_pairs_tile.h"

namespace inference::marian::packed {
namespace {

constexpr int64_t TILE = 8;

struct Zmm {
  using F = __m512;
  using I = __m512i;
  using Signs = __mmask64;  // the weight bytes below zero
  static F set1_f(float v) { return _mm512_set1_ps(v); }
  static I set1_i(int32_t v) { return _mm512_set1_epi32(v); }
  static I set1_i16(int16_t v) { return _mm512_set1_epi16(v); }
  static I load_i(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static F load_f(const float* p) { return _mm512_loadu_ps(p); }
  static F load_scales(const uint8_t* p) { return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
  static void store_f(float* p, F v) { _mm512_storeu_ps(p, v); }
  static I abs_i8(I v) { return _mm512_abs_epi8(v); }
  static Signs signs_of(I w) { return _mm512_movepi8_mask(w); }
  static I with_signs(I x, Signs negative) { return _mm512_mask_sub_epi8(x, negative, _mm512_setzero_si512(), x); }
  static I maddubs(I u, I s) { return _mm512_maddubs_epi16(u, s); }
  static I madd_i16(I a, I b) { return _mm512_madd_epi16(a, b); }
  static I add_i(I a, I b) { return _mm512_add_epi32(a, b); }
  static F to_float(I v) { return _mm512_cvtepi32_ps(v); }
  static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static F add(F a, F b) { return _mm512_add_ps(a, b); }
  static F fmadd(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
  static void prefetch(const uint8_t* p) {
    for (int64_t line = 0; line < PACKED_BLOCK; line += 64) _mm_prefetch(reinterpret_cast<const char*>(p + line), _MM_HINT_T0);
  }
};

using TileFn = void (*)(const uint8_t*, int64_t, int, const uint8_t*, int64_t, int64_t, const float*, float*, int64_t);
constexpr TileFn TILES[TILE] = {pairs_tile<Zmm, 1>, pairs_tile<Zmm, 2>, pairs_tile<Zmm, 3>, pairs_tile<Zmm, 4>,
                                pairs_tile<Zmm, 5>, pairs_tile<Zmm, 6>, pairs_tile<Zmm, 7>, pairs_tile<Zmm, 8>};

void groups(const uint8_t* w, int64_t groups, int64_t blocks, const uint8_t* xq, int64_t x_stride, int64_t rows, int64_t in,
            const float* bias, float* y, int64_t y_stride) {
  for (int64_t g = 0; g < groups; ++g)
    for (int64_t c = 0; c < rows; c += TILE)
      TILES[(rows - c < TILE ? rows - c : TILE) - 1](w + packed_offset(g, blocks, 0), blocks, 0, xq + c * x_stride, x_stride,
                                                      in, bias ? bias + g * GROUP : nullptr, y + c * y_stride + g * GROUP,
                                                      y_stride);
}

}  // namespace

const PackedKernels& avx512bw_kernels() {
  static const PackedKernels kernels{quantize_row_signed_avx2, groups};
  return kernels;
}

}  // namespace inference::marian::packed
PACKED_Q8_TARGET_END()
