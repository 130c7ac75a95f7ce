// The packed products with 512-bit registers and VPDPBUSD (AVX-512 VNNI): one register holds the
// sums of a whole group of sixteen rows, and eight input rows share each load of its weights.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "inference/marian/packed_q8_layout.h"
#include "inference/marian/packed_q8_target.h"

// Everything below, the shared tile included, is built for AVX-512 VNNI; the standard headers
// above are not, so no inline function of theirs needs the wider instructions.
PACKED_Q8_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512vnni,f16c,fma")
// GCC 12 takes the undefined lanes its AVX-512 conversions start from for uninitialised values.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "inference/marian/packed_q8_tile.h"

namespace inference::marian::packed {
namespace {

constexpr int64_t TILE = 8;  // input rows that share one load of weights

struct Wide {
  using F = __m512;
  using I = __m512i;
  static F set1_f(float v) { return _mm512_set1_ps(v); }
  static I set1_i(int32_t v) { return _mm512_set1_epi32(v); }
  static I load_i(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static F load_f(const float* p) { return _mm512_loadu_ps(p); }
  static F load_scales(const uint8_t* p) { return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
  static void store_f(float* p, F v) { _mm512_storeu_ps(p, v); }
  static I dpbusd(I acc, I u, I s) { return _mm512_dpbusd_epi32(acc, u, s); }
  static I sub_i(I a, I b) { return _mm512_sub_epi32(a, b); }
  static F to_float(I v) { return _mm512_cvtepi32_ps(v); }
  static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static F add(F a, F b) { return _mm512_add_ps(a, b); }
  static F fmadd(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
  static void prefetch(const uint8_t* p) {
    for (int64_t line = 0; line < PACKED_BLOCK; line += 64) _mm_prefetch(reinterpret_cast<const char*>(p + line), _MM_HINT_T0);
  }
};

// Sixteen values times `id`, rounded to the nearest (even) whole number, plus OFFSET, as bytes.
template <int OFFSET>
inline __m128i offset_bytes(__m512 v, __m512 id) {
  const __m512 rounded = _mm512_roundscale_ps(_mm512_mul_ps(v, id), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm512_cvtepi32_epi8(_mm512_add_epi32(_mm512_cvtps_epi32(rounded), _mm512_set1_epi32(OFFSET)));
}

// Rounds to nearest even and keeps the scale's half-precision rounding, as ggml's own Q8_0 does.
template <int OFFSET>
void quantize_row(const float* from, uint8_t* to, int64_t in) {
  auto* scales = reinterpret_cast<float*>(to + in);
  for (int64_t b = 0; b < in / BLOCK; ++b) {
    const __m512 lo = _mm512_loadu_ps(from + b * BLOCK), hi = _mm512_loadu_ps(from + b * BLOCK + 16);
    const float amax = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(lo), _mm512_abs_ps(hi)));
    const float d = amax / 127.0f;
    const __m512 id = _mm512_set1_ps(d != 0.0f ? 1.0f / d : 0.0f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + b * BLOCK), offset_bytes<OFFSET>(lo, id));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + b * BLOCK + 16), offset_bytes<OFFSET>(hi, id));
    scales[b] = _cvtsh_ss(_cvtss_sh(d, _MM_FROUND_TO_NEAREST_INT));  // through half precision, nearest even
  }
}

using TileFn = void (*)(const uint8_t*, int64_t, int, const uint8_t*, int64_t, int64_t, const float*, float*, int64_t);
constexpr TileFn TILES[TILE] = {product_tile<Wide, 1>, product_tile<Wide, 2>, product_tile<Wide, 3>, product_tile<Wide, 4>,
                                product_tile<Wide, 5>, product_tile<Wide, 6>, product_tile<Wide, 7>, product_tile<Wide, 8>};

void groups(const uint8_t* w, int64_t groups, int64_t blocks, const uint8_t* xq, int64_t x_stride, int64_t rows, int64_t in,
            const float* bias, float* y, int64_t y_stride) {
  for (int64_t g = 0; g < groups; ++g)
    for (int64_t c = 0; c < rows; c += TILE)
      TILES[(rows - c < TILE ? rows - c : TILE) - 1](w + packed_offset(g, blocks, 0), blocks, 0, xq + c * x_stride, x_stride,
                                                      in, bias ? bias + g * GROUP : nullptr, y + c * y_stride + g * GROUP,
                                                      y_stride);
}

}  // namespace

const PackedKernels& avx512_vnni_kernels() {
  static const PackedKernels kernels{quantize_row<128>, groups};
  return kernels;
}

void quantize_row_signed_avx512(const float* x, uint8_t* to, int64_t in) { quantize_row<0>(x, to, in); }

}  // namespace inference::marian::packed
PACKED_Q8_TARGET_END()
