#include "inference/marian/packed_q8.h"

#include <ggml.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace inference::marian {
namespace {

// Q8_0 as ggml stores it: one half-precision scale and 32 signed bytes per block of a row.
constexpr int64_t BLOCK = 32;
constexpr int64_t BLOCK_BYTES = 2 + BLOCK;
constexpr int64_t GROUP = 16;                        // rows per packed group: one 512-bit register of sums
constexpr int64_t PACKED_BLOCK = GROUP * BLOCK_BYTES;  // one block of a group: 16 scales, then the bytes
constexpr int64_t TILE = 8;                           // input rows that share one load of weights
constexpr int64_t PREFETCH_AHEAD = 4 * PACKED_BLOCK;

// A packed group holds, for each block, the sixteen rows' scales and then their bytes four at a
// time: bytes 4j..4j+3 of row r sit at 64 j + 4 r, the order VPDPBUSD sums them in.
int64_t packed_offset(int64_t group, int64_t blocks, int64_t block) { return (group * blocks + block) * PACKED_BLOCK; }

// Quantised input row: `in` bytes offset by 128 (VPDPBUSD wants unsigned ones), then one float
// scale per block, rounded through half precision as ggml's own Q8_0 is.
int64_t quantized_row_bytes(int64_t in) { return in + (in / BLOCK) * int64_t(sizeof(float)); }

// GCC 12 takes the undefined lanes its AVX-512 conversions start from for uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define VNNI_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,f16c,fma")))

// Sixteen values times `id`, rounded to the nearest (even) whole number, plus 128, as bytes.
VNNI_TARGET inline __m128i offset_bytes(__m512 v, __m512 id) {
  const __m512 rounded = _mm512_roundscale_ps(_mm512_mul_ps(v, id), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm512_cvtepi32_epi8(_mm512_add_epi32(_mm512_cvtps_epi32(rounded), _mm512_set1_epi32(128)));
}

// Rounds to nearest even and keeps the scale's half-precision rounding, as ggml's own Q8_0 does.
VNNI_TARGET void quantize_rows(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* x = dst->src[0];
  const int64_t in = x->ne[0], rows = x->ne[1];
  for (int64_t row = rows * ith / nth; row < rows * (ith + 1) / nth; ++row) {
    const auto* from = reinterpret_cast<const float*>(static_cast<const char*>(x->data) + row * x->nb[1]);
    auto* to = static_cast<uint8_t*>(dst->data) + row * dst->nb[1];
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
}

// Sixteen outputs for T input rows: y[c][r] = sum over blocks of dw[r] dx[c] (w[r] . x[c]).
// The input bytes are x + 128, so 128 times each weight block's sum is taken off again.
template <int T>
VNNI_TARGET void group_tile(const uint8_t* w, int64_t blocks, const uint8_t* xq, int64_t x_stride, int64_t in,
                            const float* bias, float* y, int64_t y_stride) {
  // Unrolled, so that the weights and the sums stay in registers.
  __m512 acc[T];
#pragma GCC unroll 8
  for (int c = 0; c < T; ++c) acc[c] = _mm512_set1_ps(0.0f);
  const __m512i offset = _mm512_set1_epi32(int32_t(0x80808080u));
  for (int64_t b = 0; b < blocks; ++b) {
    const uint8_t* blk = w + b * PACKED_BLOCK;
    // A decoding step reads most weights once: ask for them ahead of the products.
    for (int64_t line = 0; line < PACKED_BLOCK; line += 64) _mm_prefetch(reinterpret_cast<const char*>(blk + PREFETCH_AHEAD + line), _MM_HINT_T0);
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

// Each thread takes a share of the row groups and runs them over every input row.
void multiply(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* w = dst->src[0];
  const ggml_tensor* xq = dst->src[1];
  const ggml_tensor* bias = dst->src[2];
  const int64_t in = w->ne[0], groups = w->ne[1] / GROUP, blocks = in / BLOCK, rows = xq->ne[1];
  const auto* wdata = static_cast<const uint8_t*>(w->data);
  const auto* xdata = static_cast<const uint8_t*>(xq->data);
  auto* ydata = static_cast<float*>(dst->data);
  const int64_t y_stride = dst->nb[1] / int64_t(sizeof(float));
  for (int64_t g = groups * ith / nth; g < groups * (ith + 1) / nth; ++g) {
    const float* b = bias ? static_cast<const float*>(bias->data) + g * GROUP : nullptr;
    for (int64_t c = 0; c < rows; c += TILE) {
      const int64_t n = std::min(TILE, rows - c);
      TILES[n - 1](wdata + packed_offset(g, blocks, 0), blocks, xdata + c * xq->nb[1], xq->nb[1], in, b,
                   ydata + c * y_stride + g * GROUP, y_stride);
    }
  }
}

void gather_rows(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* table = dst->src[0];
  const ggml_tensor* ids = dst->src[1];
  const int64_t dim = table->ne[0], blocks = dim / BLOCK, n = ids->ne[0];
  const auto* data = static_cast<const uint8_t*>(table->data);
  for (int64_t i = n * ith / nth; i < n * (ith + 1) / nth; ++i) {
    const int64_t row = static_cast<const int32_t*>(ids->data)[i];
    const int64_t group = row / GROUP, lane = row % GROUP;
    auto* out = reinterpret_cast<float*>(static_cast<char*>(dst->data) + i * dst->nb[1]);
    for (int64_t b = 0; b < blocks; ++b) {
      const uint8_t* blk = data + packed_offset(group, blocks, b);
      ggml_fp16_t half;
      std::memcpy(&half, blk + 2 * lane, sizeof half);
      const float d = ggml_fp16_to_fp32(half);
      for (int64_t k = 0; k < BLOCK; ++k)
        out[b * BLOCK + k] = d * float(static_cast<int8_t>(blk[2 * GROUP + 64 * (k / 4) + 4 * lane + k % 4]));
    }
  }
}

}  // namespace

bool packed_q8_supported() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("f16c") &&
           __builtin_cpu_supports("fma");
  }();
  return supported;
}

bool can_pack_q8(const ggml_tensor* w) {
  return w->type == GGML_TYPE_Q8_0 && w->ne[1] % GROUP == 0 && w->ne[0] % BLOCK == 0 && w->ne[2] == 1 && w->ne[3] == 1 &&
         ggml_is_contiguous(w);
}

void pack_q8(ggml_tensor* w) {
  const int64_t blocks = w->ne[0] / BLOCK, row_bytes = blocks * BLOCK_BYTES;
  auto* data = static_cast<uint8_t*>(w->data);
  std::vector<uint8_t> rows(static_cast<size_t>(GROUP * row_bytes));
  for (int64_t g = 0; g < w->ne[1] / GROUP; ++g) {
    uint8_t* group = data + g * GROUP * row_bytes;  // packed groups take the bytes of their rows
    std::memcpy(rows.data(), group, rows.size());
    for (int64_t b = 0; b < blocks; ++b) {
      uint8_t* to = group + b * PACKED_BLOCK;
      for (int64_t r = 0; r < GROUP; ++r) {
        const uint8_t* from = rows.data() + r * row_bytes + b * BLOCK_BYTES;
        std::memcpy(to + 2 * r, from, 2);
        for (int64_t k = 0; k < BLOCK; ++k) to[2 * GROUP + 64 * (k / 4) + 4 * r + k % 4] = from[2 + k];
      }
    }
  }
}

ggml_tensor* packed_q8_linear(ggml_context* ctx, ggml_tensor* w, ggml_tensor* bias, ggml_tensor* x) {
  ggml_tensor* quant_args[] = {x};
  ggml_tensor* xq = ggml_custom_4d(ctx, GGML_TYPE_I8, quantized_row_bytes(x->ne[0]), x->ne[1], 1, 1, quant_args, 1,
                                   quantize_rows, GGML_N_TASKS_MAX, nullptr);
  ggml_tensor* args[] = {w, xq, bias};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, w->ne[1], x->ne[1], 1, 1, args, bias ? 3 : 2, multiply, GGML_N_TASKS_MAX,
                        nullptr);
}

ggml_tensor* packed_q8_get_rows(ggml_context* ctx, ggml_tensor* table, ggml_tensor* ids) {
  ggml_tensor* args[] = {table, ids};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, table->ne[0], ids->ne[0], 1, 1, args, 2, gather_rows, GGML_N_TASKS_MAX,
                        nullptr);
}

}  // namespace inference::marian
