// The AMX tile configuration block and the instructions that move it and tile sums to memory,
// written so that the compiler sees all the memory each one reads or writes. GCC 12's
// _tile_loadconfig tells it that LDTILECFG reads only the first 8 bytes of its 64-byte block, so
// the optimiser may drop the stores of rows and widths before it (every tile then has 0 rows and
// the first tile load faults); its _tile_stored names no memory at all.
//
//   TileConfig c;
//   c.rows[0] = 16;
//   c.bytes_per_row[0] = 64;
//   load_tile_config(c);  // only where AMX runs and the system granted the tile state
//   AMX_TILE_STORE(0, sums, 64);
//
// Thread rules: the tile configuration and the tiles belong to the calling thread.
#pragma once

#include <cstdint>

namespace inference::marian::amx {

// The 64-byte operand of LDTILECFG and STTILECFG (palette 1: eight tiles).
struct alignas(64) TileConfig {
  uint8_t palette = 1;
  uint8_t start_row = 0;
  uint8_t reserved[14] = {};
  uint16_t bytes_per_row[16] = {};
  uint8_t rows[16] = {};
};
static_assert(sizeof(TileConfig) == 64);

// The assembler takes these instructions whatever the compiler targets; callers run them only
// on a processor with AMX.
inline void load_tile_config(const TileConfig& config) { asm volatile("ldtilecfg %0" : : "m"(config)); }

// A thread that has no configuration gets a block of zeros (palette 0).
inline void store_tile_config(TileConfig& config) { asm volatile("sttilecfg %0" : "=m"(config)); }

}  // namespace inference::marian::amx

// TILESTORED of tile `tile` (a literal 0 to 7) to `base`, `stride` bytes a row. The memory
// clobber keeps reads of the stored sums after it and earlier writes of `base` before it.
#define AMX_TILE_STORE(tile, base, stride)                                                   \
  asm volatile("{tilestored %%tmm" #tile ", (%0,%1,1)|tilestored [%0+%1*1], %%tmm" #tile "}" \
               :                                                                             \
               : "r"(base), "r"(static_cast<long>(stride))                                   \
               : "memory")
