// The packed products with 256-bit registers and no VNNI (AVX2): a group's sixteen rows run as two
// halves of eight, and four input rows share each load of a half's weights, as on AVX-VNNI; the
// sums of four byte products take three instructions instead of one (packed_q8_pairs_tile.h).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "inference/marian/packed_q8_layout.h"
#include "inference/marian/packed_q8_target.h"

// Everything below, the shared tile included, is built for AVX2 (see packed_q8_avx512.cpp).
PACKED_Q8_TARGET_BEGIN("avx2,f16c,fma")
#include "inference/marian/packed_q8_pairs_tile.h"

namespace inference::marian::packed {
namespace {

constexpr int64_t TILE = 4;

struct Ymm {
  using F = __m256;
  using I = __m256i;
  using Signs = __m256i;  // the weights themselves: VPSIGNB takes the sign of each byte
  static F set1_f(float v) { return _mm256_set1_ps(v); }
  static I set1_i(int32_t v) { return _mm256_set1_epi32(v); }
  static I set1_i16(int16_t v) { return _mm256_set1_epi16(v); }
  static I load_i(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static F load_f(const float* p) { return _mm256_loadu_ps(p); }
  static F load_scales(const uint8_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  static void store_f(float* p, F v) { _mm256_storeu_ps(p, v); }
  static I abs_i8(I v) { return _mm256_abs_epi8(v); }
  static Signs signs_of(I w) { return w; }
  static I with_signs(I x, Signs w) { return _mm256_sign_epi8(x, w); }
  static I maddubs(I u, I s) { return _mm256_maddubs_epi16(u, s); }
  static I madd_i16(I a, I b) { return _mm256_madd_epi16(a, b); }
  static I add_i(I a, I b) { return _mm256_add_epi32(a, b); }
  static F to_float(I v) { return _mm256_cvtepi32_ps(v); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F fmadd(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
  static void prefetch(const uint8_t* p) {
    for (int64_t line = 0; line < PACKED_BLOCK; line += 64) _mm_prefetch(reinterpret_cast<const char*>(p + line), _MM_HINT_T0);
  }
};

// Thirty-two values times `id`, rounded to the nearest (even) whole number, plus OFFSET, as bytes
// in their order.
template <int OFFSET>
inline __m256i offset_bytes(const float* from, __m256 id) {
  __m256i whole[4];
  for (int q = 0; q < 4; ++q)
    whole[q] = _mm256_add_epi32(_mm256_cvtps_epi32(_mm256_round_ps(_mm256_mul_ps(_mm256_loadu_ps(from + 8 * q), id),
                                                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)),
                                _mm256_set1_epi32(OFFSET));
  // The packs work within each half of the register: fours of bytes come out as 0 2 4 6 1 3 5 7.
  const __m256i low = _mm256_packs_epi32(whole[0], whole[1]), high = _mm256_packs_epi32(whole[2], whole[3]);
  const __m256i bytes = OFFSET ? _mm256_packus_epi16(low, high) : _mm256_packs_epi16(low, high);
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Rounds to nearest even and keeps the scale's half-precision rounding, as ggml's own Q8_0 does.
template <int OFFSET>
void quantize_row(const float* from, uint8_t* to, int64_t in) {
  auto* scales = reinterpret_cast<float*>(to + in);
  const __m256 sign_bit = _mm256_set1_ps(-0.0f);
  for (int64_t b = 0; b < in / BLOCK; ++b) {
    const float* x = from + b * BLOCK;
    __m256 amax = _mm256_setzero_ps();
    for (int q = 0; q < 4; ++q) amax = _mm256_max_ps(amax, _mm256_andnot_ps(sign_bit, _mm256_loadu_ps(x + 8 * q)));
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(amax), _mm256_extractf128_ps(amax, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    const float d = _mm_cvtss_f32(m) / 127.0f;
    const __m256 id = _mm256_set1_ps(d != 0.0f ? 1.0f / d : 0.0f);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + b * BLOCK), offset_bytes<OFFSET>(x, id));
    scales[b] = _cvtsh_ss(_cvtss_sh(d, _MM_FROUND_TO_NEAREST_INT));  // through half precision, nearest even
  }
}

using TileFn = void (*)(const uint8_t*, int64_t, int, const uint8_t*, int64_t, int64_t, const float*, float*, int64_t);
constexpr TileFn TILES[TILE] = {pairs_tile<Ymm, 1>, pairs_tile<Ymm, 2>, pairs_tile<Ymm, 3>, pairs_tile<Ymm, 4>};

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

const PackedKernels& avx2_kernels() {
  static const PackedKernels kernels{quantize_row<0>, groups};
  return kernels;
}

void quantize_row_avx2(const float* x, uint8_t* to, int64_t in) { quantize_row<128>(x, to, in); }
void quantize_row_signed_avx2(const float* x, uint8_t* to, int64_t in) { quantize_row<0>(x, to, in); }

}  // namespace inference::marian::packed
PACKED_Q8_TARGET_END()
