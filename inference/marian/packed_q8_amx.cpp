// The packed products with AMX-INT8 tiles. A packed block of a group is already the layout
// TDPBSSD reads its second operand in (eight rows of sixteen rows' four bytes), so sixteen input
// rows times one block of a group is one tile product. Q8_0 scales every block of 32, so each
// block's sums leave the tile and are scaled and added up with AVX-512; two accumulator tiles let
// one block's product run while the previous block's sums are scaled.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "inference/marian/amx_tile_config.h"
#include "inference/marian/packed_q8_layout.h"
#include "inference/marian/packed_q8_target.h"

PACKED_Q8_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512dq,f16c,fma,amx-tile,amx-int8")
// GCC 12 takes the undefined lanes its AVX-512 conversions start from for uninitialised values.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace inference::marian::packed {
namespace {

using amx::TileConfig;

constexpr int64_t TILE_ROWS = 16;  // input rows per tile product
// tmm0 .. tmm7: the last tile of input rows, when shorter than the others, has its own sums and
// input tiles, so the configuration is loaded once per call and never between groups.
enum Tile { SUMS0, SUMS1, INPUT0, INPUT1, WEIGHTS0, WEIGHTS1, TAIL_SUMS, TAIL_INPUT };

// `input_rows` for the double-buffered tiles, `tail_rows` (0 when none) for the tail's.
void configure(int64_t input_rows, int64_t tail_rows) {
  TileConfig c;
  auto rows_of = [&](int t, int64_t rows, int64_t bytes) {
    c.rows[t] = static_cast<uint8_t>(rows);
    c.bytes_per_row[t] = static_cast<uint16_t>(rows ? bytes : 0);
  };
  for (int t : {SUMS0, SUMS1}) rows_of(t, input_rows, GROUP * sizeof(int32_t));
  for (int t : {INPUT0, INPUT1}) rows_of(t, input_rows, BLOCK);
  for (int t : {WEIGHTS0, WEIGHTS1}) rows_of(t, BLOCK / 4, 4 * GROUP);
  rows_of(TAIL_SUMS, tail_rows, GROUP * sizeof(int32_t));
  rows_of(TAIL_INPUT, tail_rows, BLOCK);
  amx::load_tile_config(c);
}

// The thread's tile configuration as this kernel found it, put back when it is done. Other code
// on the same thread (ggml's own AMX products run on whichever thread computes a graph) loads its
// configuration once per thread and counts on it staying; a thread that had none is released.
class KeptTileConfig {
 public:
  KeptTileConfig() { amx::store_tile_config(saved_); }
  ~KeptTileConfig() {
    if (saved_.palette != 0)
      amx::load_tile_config(saved_);
    else
      _tile_release();
  }
  KeptTileConfig(const KeptTileConfig&) = delete;
  KeptTileConfig& operator=(const KeptTileConfig&) = delete;

 private:
  TileConfig saved_;
};

// acc[m] += sums[m] * dw * dx[m] for the sixteen rows of a tile (rows past the input's end hold
// stale sums and a zero dx, and are never stored).
[[gnu::always_inline]] inline void add_scaled(__m512 (&acc)[TILE_ROWS], const int32_t* sums, const uint8_t* block,
                                              const float* dx) {
  const __m512 dw = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)));
#pragma GCC unroll 16
  for (int m = 0; m < TILE_ROWS; ++m)
    acc[m] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_load_si512(sums + m * GROUP)),
                             _mm512_mul_ps(dw, _mm512_set1_ps(dx[m])), acc[m]);
}

// One group times one tile of `count` input rows into y (plus the bias): `dx` holds the tile's
// scales block by block, sixteen at a time. A tail tile runs on its own tiles, one block at a time.
template <bool TAIL>
void group_tile(const uint8_t* w, int64_t blocks, const uint8_t* xq, int64_t x_stride, const float* dx, int64_t count,
                __m512 bias, float* y, int64_t y_stride, const uint8_t* next) {
  alignas(64) int32_t sums[TILE_ROWS * GROUP];
  __m512 acc[TILE_ROWS];
#pragma GCC unroll 16
  for (int m = 0; m < TILE_ROWS; ++m) acc[m] = _mm512_setzero_ps();
    // GCC's tile intrinsics take the tile numbers as literals (see Tile): sums, input, weights.
#define PACKED_Q8_AMX_START(b, sums_tile, input_tile, weights_tile)         \
  do {                                                                      \
    _tile_zero(sums_tile);                                                  \
    _tile_loadd(input_tile, xq + (b)*BLOCK, x_stride);                      \
    _tile_loadd(weights_tile, w + (b)*PACKED_BLOCK + 2 * GROUP, 4 * GROUP); \
    _tile_dpbssd(sums_tile, input_tile, weights_tile);                      \
  } while (false)
  if constexpr (TAIL) {
    for (int64_t b = 0; b < blocks; ++b) {
      PACKED_Q8_AMX_START(b, 6, 7, 4);
      AMX_TILE_STORE(6, sums, GROUP * sizeof(int32_t));
      add_scaled(acc, sums, w + b * PACKED_BLOCK, dx + b * TILE_ROWS);
    }
  } else {
    PACKED_Q8_AMX_START(0, 0, 2, 4);
    for (int64_t b = 0; b < blocks; b += 2) {
      if (b + 1 < blocks) PACKED_Q8_AMX_START(b + 1, 1, 3, 5);
      if (next)
        for (int64_t line = 0; line < 2 * PACKED_BLOCK; line += 64)
          _mm_prefetch(reinterpret_cast<const char*>(next + b * PACKED_BLOCK + line), _MM_HINT_T0);
      AMX_TILE_STORE(0, sums, GROUP * sizeof(int32_t));
      add_scaled(acc, sums, w + b * PACKED_BLOCK, dx + b * TILE_ROWS);
      if (b + 1 < blocks) {
        if (b + 2 < blocks) PACKED_Q8_AMX_START(b + 2, 0, 2, 4);
        AMX_TILE_STORE(1, sums, GROUP * sizeof(int32_t));
        add_scaled(acc, sums, w + (b + 1) * PACKED_BLOCK, dx + (b + 1) * TILE_ROWS);
      }
    }
  }
#undef PACKED_Q8_AMX_START
#pragma GCC unroll 16
  for (int m = 0; m < TILE_ROWS; ++m)
    if (m < count) _mm512_storeu_ps(y + m * y_stride, _mm512_add_ps(acc[m], bias));  // as the VNNI kernels add it
}

// Groups outermost, so that a group's weights are read from memory once and serve every tile of
// input rows from the cache.
void groups(const uint8_t* w, int64_t groups, int64_t blocks, const uint8_t* xq, int64_t x_stride, int64_t rows,
            int64_t in, const float* bias, float* y, int64_t y_stride) {
  const int64_t tiles = (rows + TILE_ROWS - 1) / TILE_ROWS;
  // The input scales of each tile, block by block: [tile][block][16], zero past the last row.
  thread_local std::vector<float> scales;
  scales.assign(static_cast<size_t>(tiles * blocks * TILE_ROWS), 0.0f);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t b = 0; b < blocks; ++b)
      std::memcpy(&scales[static_cast<size_t>(((r / TILE_ROWS) * blocks + b) * TILE_ROWS + r % TILE_ROWS)],
                  xq + r * x_stride + in + b * int64_t(sizeof(float)), sizeof(float));
  const KeptTileConfig kept;
  // Fewer rows than a tile run on the double-buffered tiles; past that, a shorter last tile is a tail.
  const int64_t tail = rows > TILE_ROWS ? rows % TILE_ROWS : 0;
  configure(rows < TILE_ROWS ? rows : TILE_ROWS, tail);
  for (int64_t g = 0; g < groups; ++g) {
    const uint8_t* wg = w + packed_offset(g, blocks, 0);
    const __m512 bias_v = bias ? _mm512_loadu_ps(bias + g * GROUP) : _mm512_setzero_ps();
    for (int64_t t = 0; t < tiles; ++t) {
      const int64_t first = t * TILE_ROWS, count = rows - first < TILE_ROWS ? rows - first : TILE_ROWS;
      const auto tile = tail && t + 1 == tiles ? group_tile<true> : group_tile<false>;
      tile(wg, blocks, xq + first * x_stride, x_stride, scales.data() + t * blocks * TILE_ROWS, count, bias_v,
           y + first * y_stride + g * GROUP, y_stride,
           t == 0 && g + 1 < groups ? wg + packed_offset(1, blocks, 0) : nullptr);
    }
  }
}

}  // namespace

const PackedKernels& amx_int8_kernels() {
  static const PackedKernels kernels{quantize_row_signed_avx512, groups};
  return kernels;
}

}  // namespace inference::marian::packed
PACKED_Q8_TARGET_END()
