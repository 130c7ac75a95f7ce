// The fixed tables of the QR encoder: error-correction blocks and alignment centres for level M,
// versions 1 to 10, the GF(256) arithmetic tables and the eight data masks.
//
//   const QrBlocks& b = BLOCKS[version - 1];     // b.ec_per_block, b.data_blocks
//   bool invert = MASKS[k](x, y);                // x = column, y = row
#pragma once

#include <array>
#include <vector>

namespace pairwave {

inline constexpr int MIN_VERSION = 1;
inline constexpr int MAX_VERSION = 10;

struct QrBlocks {
  int ec_per_block;              // error-correction codewords in every block
  std::vector<int> data_blocks;  // data codewords of each block, shorter blocks first
};

// Index 0 is version 1.
extern const std::array<QrBlocks, MAX_VERSION> BLOCKS;
// Alignment-pattern centre coordinates per version (index 0 is version 1, which has none).
extern const std::array<std::vector<int>, MAX_VERSION> ALIGN;

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1 with generator 2. EXP has 512 entries so that the sum
// of two logarithms indexes it without reduction; LOG[0] is 0 and never used.
extern const std::array<int, 512> EXP;
extern const std::array<int, 256> LOG;

using MaskPredicate = bool (*)(int x, int y);
// The standard's data masks 000 to 111; true where a module is inverted.
extern const std::array<MaskPredicate, 8> MASKS;

}  // namespace pairwave
