/*
 * Checks the QR matrix builder at three levels: the format word alone through QrBuilder::fmt, the
 * function patterns, codeword placement and version bits of whole symbols from qr_matrix, and the
 * mask choice made from penalty scores. The helpers first_copy and second_copy read the 15 format
 * bits straight from the modules, so placement is checked against fixed coordinates rather than
 * against the builder's own layout code.
 */
#include "pairwave/qr_matrix.h"

#include <gtest/gtest.h>

#include <string>

#include "pairwave/qr_codewords.h"
#include "pairwave/qr_tables.h"

namespace pairwave {
namespace {

// The 15 bits of one format copy, read back from the symbol's modules.
int first_copy(const QrMatrix& m) {
  // Bits 0 to 5 run down column 8; bit 6 comes from row 7, skipping the timing row 6. Bits 9 to 14
  // run leftward along row 8 from column 5 to column 0, skipping the timing column 6: i = 9 reads
  // m[8][5].
  int word = 0;
  auto put = [&](int i, bool v) { word |= (v ? 1 : 0) << i; };
  for (int i = 0; i <= 5; ++i) put(i, m[i][8]);
  put(6, m[7][8]);
  put(7, m[8][8]);
  put(8, m[8][7]);
  for (int i = 9; i < 15; ++i) put(i, m[8][14 - i]);
  return word;
}

// Bits 0 to 7 run leftward along row 8 from the right edge. Bits 8 to 14 run down column 8 over
// the last seven rows; for n = 21 that is rows 14 to 20, so the dark module at row n - 8 is not
// read.
int second_copy(const QrMatrix& m) {
  const int n = static_cast<int>(m.size());
  int word = 0;
  for (int i = 0; i < 8; ++i) word |= (m[8][n - 1 - i] ? 1 : 0) << i;
  for (int i = 8; i < 15; ++i) word |= (m[n - 15 + i][8] ? 1 : 0) << i;
  return word;
}

TEST(QrFormat, WordsAreTheStandardsLevelMRows) {
  const int expected[8] = {0x5412, 0x5125, 0x5E7C, 0x5B4B, 0x45F9, 0x40CE, 0x4F97, 0x4AA0};
  for (int mask = 0; mask < 8; ++mask) {
    EXPECT_EQ(format_word(mask), expected[mask]) << mask;
    // Side 21 is the smallest symbol. Side 57 checks that the second copy's positions follow the
    // side rather than fixed numbers.
    for (int side : {21, 57}) {
      QrBuilder b(side);
      b.fmt(mask);
      EXPECT_EQ(first_copy(b.m), expected[mask]) << mask;
      EXPECT_EQ(second_copy(b.m), expected[mask]) << mask;
      EXPECT_TRUE(b.m[side - 8][8]) << "dark module";
      int flagged = 0;
      for (const auto& row : b.fn) {
        for (bool f : row) flagged += f ? 1 : 0;
      }
      // Two 15-module copies plus the dark module make 31. fmt must flag those and nothing else.
      EXPECT_EQ(flagged, 31);
    }
  }
}

TEST(QrFormat, EndBitsSitWhereTheStandardPutsThem) {
  QrBuilder b(21);
  b.fmt(0);  // 101010000010010: bit 14 is 1, bit 0 is 0
  EXPECT_TRUE(b.m[8][0]);
  EXPECT_TRUE(b.m[20][8]);
  EXPECT_FALSE(b.m[0][8]);
  EXPECT_FALSE(b.m[8][20]);
  EXPECT_TRUE(b.fn[0][8] && b.fn[8][20] && b.fn[8][0] && b.fn[20][8]);
}

TEST(QrMatrix, SymbolsCarryTheirFunctionPatterns) {
  for (std::size_t length : {0u, 20u, 100u, 150u, 213u}) {
    const QrMatrix m = qr_matrix(std::string(length, 'q'));
    const int version = codewords(std::string(length, 'q')).version;
    const int n = 17 + 4 * version;
    ASSERT_EQ(m.size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(m[n - 8][8]) << "dark module, length " << length;
    EXPECT_EQ(first_copy(m), second_copy(m));
    // Between the finders the timing modules are dark at even indices. For n = 21 that is indices
    // 8 to 12.
    for (int i = 8; i < n - 8; ++i) {
      EXPECT_EQ(m[6][i], i % 2 == 0) << "timing row, length " << length;
      EXPECT_EQ(m[i][6], i % 2 == 0) << "timing column, length " << length;
    }
    // Finder corners, and the light separator beside each.
    EXPECT_TRUE(m[0][0] && m[0][n - 1] && m[n - 1][0]);
    EXPECT_FALSE(m[7][7] || m[7][n - 8] || m[n - 8][7]);
    // Version 1 has no alignment list. Otherwise the last centre is dark, the ring one module
    // above it is light, and the border two above is dark.
    const auto& pos = ALIGN[version - 1];
    if (!pos.empty()) {
      const int last = pos.back();
      EXPECT_TRUE(m[last][last]);
      EXPECT_FALSE(m[last - 1][last]);
      EXPECT_TRUE(m[last - 2][last]);
    }
  }
}

TEST(QrMatrix, CodewordBitsStartAtTheBottomRight) {
  const QrCodewords cw = codewords("abc");
  const int first = cw.words[0];  // 64: 0100 0000
  for (int mask = 0; mask < 8; ++mask) {
    const QrMatrix m = qr_matrix("abc", mask);
    // XOR with the mask predicate undoes the mask, so the same codeword bits are expected for all
    // eight masks.
    auto bit = [&](int x, int y) { return m[y][x] != MASKS[mask](x, y); };  // unmask
    EXPECT_EQ(bit(20, 20), ((first >> 7) & 1) != 0) << mask;
    EXPECT_EQ(bit(19, 20), ((first >> 6) & 1) != 0) << mask;
    EXPECT_EQ(bit(20, 19), ((first >> 5) & 1) != 0) << mask;
    const int word = first_copy(m);
    EXPECT_EQ(word, format_word(mask));
  }
}

TEST(QrMatrix, VersionSevenCarriesItsVersionBits) {
  const std::string text(130, 'v');
  ASSERT_EQ(codewords(text).version, 8);
  const std::string seven(110, 'v');
  ASSERT_EQ(codewords(seven).version, 7);
  const QrMatrix m = qr_matrix(seven);
  const int n = 45;
  const int bits = 0x07C94;
  // Bit i sits at row i / 3, column n - 11 + i % 3 in the upper-right block, and transposed in the
  // lower-left block. For example, i = 4 is row 1, column 35.
  for (int i = 0; i < 18; ++i) {
    const bool v = ((bits >> i) & 1) != 0;
    EXPECT_EQ(m[i / 3][n - 11 + i % 3], v) << i;
    EXPECT_EQ(m[n - 11 + i % 3][i / 3], v) << i;
  }
}

TEST(QrMatrix, ChosenMaskHasTheLowestScoreAndTheLowestNumberOnATie) {
  for (const std::string text : {"", "abc", "http://192.168.1.20:8766/p/AbCdEfGhIjKlMnOpQrStUv"}) {
    int best_mask = 0;
    int best_score = penalty(qr_matrix(text, 0));
    // Strict < keeps the earlier mask on equal scores, so a tie goes to the lowest number.
    for (int k = 1; k < 8; ++k) {
      const int score = penalty(qr_matrix(text, k));
      if (score < best_score) {
        best_score = score;
        best_mask = k;
      }
    }
    EXPECT_EQ(qr_matrix(text), qr_matrix(text, best_mask)) << text;
    EXPECT_EQ(first_copy(qr_matrix(text)), format_word(best_mask));
  }
  EXPECT_THROW(qr_matrix("abc", 8), std::invalid_argument);
  EXPECT_THROW(qr_matrix(std::string(214, 'x')), QrTooLong);
}

// Builds a square matrix as wide as the row string, all light except row 0.
QrMatrix light_with_first_row(const std::string& row) {
  QrMatrix m(row.size(), std::vector<bool>(row.size()));
  for (std::size_t x = 0; x < row.size(); ++x) m[0][x] = row[x] == '1';
  return m;
}

TEST(QrPenalty, ScoresOfKnownMatrices) {
  const QrMatrix light(21, std::vector<bool>(21, false));
  const QrMatrix dark(21, std::vector<bool>(21, true));
  // Both uniform matrices are expected to score the same total.
  EXPECT_EQ(penalty(light), 42 * 19 + 400 * 3 + 100);
  EXPECT_EQ(penalty(dark), 42 * 19 + 400 * 3 + 100);
  // Figures from an independent scorer: the first holds both finder-like strings (80 points),
  // the second has only three light modules on each side of the pattern (none).
  EXPECT_EQ(penalty(light_with_first_row("000010111010000")), 1106);
  EXPECT_EQ(penalty(light_with_first_row("000011111010000")), 1028);
  EXPECT_EQ(penalty(light_with_first_row("0001011101000")), 768);
}

}  // namespace
}  // namespace pairwave
