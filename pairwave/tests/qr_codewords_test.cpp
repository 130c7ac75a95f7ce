/*
 * Tests QR encoding in byte mode at level M. It checks the field tables EXP and LOG, the
 * per-version data totals in BLOCKS and one mask, and the field product mul. It then checks the
 * error-correction words from ec, and codewords, which picks versions 1 to 10 and builds data,
 * padding, block interleaving and checks. Expected data words are worked out bit by bit from the
 * mode nibble, the byte count and the text bytes.
 */
#include "pairwave/qr_codewords.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>

#include "pairwave/qr_tables.h"

namespace pairwave {
namespace {

std::vector<int> pads_after(std::vector<int> head, std::size_t total) {
  // Pad words alternate: 236 ^ 253 is 17, and 17 ^ 253 is 236.
  for (int pad = 236; head.size() < total; pad ^= 253) head.push_back(pad);
  return head;
}

std::vector<int> slice(const std::vector<int>& v, std::size_t from, std::size_t to) {
  return std::vector<int>(v.begin() + from, v.begin() + to);
}

TEST(QrTables, FieldTablesMatchTheStandardsField) {
  // Powers of 2 in the field; the ninth, 2^8, wraps to 29.
  const std::vector<int> first{1, 2, 4, 8, 16, 32, 64, 128, 29, 58, 116, 232};
  EXPECT_EQ(slice(std::vector<int>(EXP.begin(), EXP.end()), 0, 12), first);
  EXPECT_EQ(EXP[254], 142);
  // EXP repeats after 255 entries (EXP[510] is 1 again), so a sum of two logs can index it without
  // a modulo.
  EXPECT_EQ(EXP[255], 1);
  EXPECT_EQ(EXP[510], 1);
  EXPECT_EQ(EXP[511], 2);
  EXPECT_EQ(LOG[0], 0);
  EXPECT_EQ(LOG[1], 0);
  EXPECT_EQ(LOG[2], 1);
  EXPECT_EQ(LOG[29], 8);
  EXPECT_EQ(LOG[142], 254);
  // LOG of 1 to 255 takes each of the 255 values 0 to 254 exactly once, so the logs are distinct.
  std::set<int> logs(LOG.begin() + 1, LOG.end());
  EXPECT_EQ(logs.size(), 255u);
  EXPECT_EQ(*logs.rbegin(), 254);
}

TEST(QrTables, BlocksHoldTheLevelMDataTotals) {
  const std::vector<int> totals{16, 28, 44, 64, 86, 108, 124, 154, 182, 216};
  for (int v = 1; v <= MAX_VERSION; ++v) {
    const auto& blocks = BLOCKS[v - 1].data_blocks;
    EXPECT_EQ(std::accumulate(blocks.begin(), blocks.end(), 0), totals[v - 1]) << "version " << v;
  }
  EXPECT_FALSE(MASKS[4](3, 0));
  EXPECT_TRUE(MASKS[4](3, 2));
}

TEST(QrCodewords, MultiplicationInTheField) {
  EXPECT_EQ(mul(0, 77), 0);
  EXPECT_EQ(mul(77, 0), 0);
  EXPECT_EQ(mul(1, 77), 77);
  // 128 is 2^7, so doubling it gives 2^8, which is 29 by the table above.
  EXPECT_EQ(mul(2, 128), 29);
  EXPECT_EQ(mul(236, 17), 138);
}

TEST(QrCodewords, ErrorCorrectionOfTheStandardsWorkedExample) {
  const std::vector<int> data{16, 32, 12, 86, 97, 128, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17};
  EXPECT_EQ(ec(data, 10), (std::vector<int>{165, 36, 212, 193, 237, 54, 199, 135, 44, 85}));
  // Asking for zero check words gives none.
  EXPECT_TRUE(ec(data, 0).empty());
}

TEST(QrCodewords, SmallInputsGiveTheKnownCodewords) {
  struct Case {
    std::string text;
    std::vector<int> data_head;
    std::vector<int> checks;
  };
  // For "abc": 0100 and the count 00000011 give 64 and then 0011|0110 = 54. 'a''s low nibble and
  // 'b''s high nibble give 22, then 38, and 'c''s low nibble with the 0000 terminator gives 48.
  // For the empty text, the count 0 with the terminator gives 64, 0.
  const Case cases[] = {
      {"", {64, 0}, {8, 177, 165, 57, 82, 98, 56, 59, 159, 52}},
      {"abc", {64, 54, 22, 38, 48}, {105, 233, 242, 79, 112, 22, 167, 135, 171, 183}},
  };
  for (const auto& c : cases) {
    const QrCodewords got = codewords(c.text);
    EXPECT_EQ(got.version, 1);
    // Version 1 holds 16 data words and 10 check words.
    ASSERT_EQ(got.words.size(), 26u);
    EXPECT_EQ(slice(got.words, 0, 16), pads_after(c.data_head, 16)) << c.text;
    EXPECT_EQ(slice(got.words, 16, 26), c.checks) << c.text;
  }
}

TEST(QrCodewords, VersionFollowsTheLengthUpToTheLimit) {
  const std::vector<int> totals{26, 44, 70, 100, 134, 172, 196, 242, 292, 346};
  // The byte limits follow the data totals minus the head. Version 1: 16 - 2 = 14 bytes, version
  // 2: 28 - 2 = 26, version 9: 182 - 2 = 180. Version 10's 16-bit count leaves 216 - 2.5 rounded
  // down to 213.
  const std::pair<std::size_t, int> cases[] = {{14, 1},  {15, 2},  {26, 2},  {27, 3},   {62, 4},  {106, 6},
                                               {122, 7}, {152, 8}, {180, 9}, {181, 10}, {213, 10}};
  for (auto [length, version] : cases) {
    const QrCodewords got = codewords(std::string(length, 'x'));
    EXPECT_EQ(got.version, version) << length;
    EXPECT_EQ(got.words.size(), static_cast<std::size_t>(totals[version - 1])) << length;
  }
  // 180 bytes still take an 8-bit count; 181 bytes need version 10's 16-bit count.
  // First data codewords: mode 0100 then the count (interleaving puts block 0's second word at 5).
  EXPECT_EQ(codewords(std::string(180, 'x')).words[0], 0x4B);  // 0100 1011|0100 ... (180 = 0xB4)
  const QrCodewords wide = codewords(std::string(181, 'x'));
  EXPECT_EQ(wide.words[0], 0x40);  // 0100 0000|0000 1011|0101 ...
  EXPECT_EQ(wide.words[5], 0x0B);
  try {
    // 214 bytes exceed version 10, the largest version, so QrTooLong is thrown with this message.
    codewords(std::string(214, 'x'));
    FAIL() << "214 bytes were accepted";
  } catch (const QrTooLong& e) {
    EXPECT_STREQ(e.what(), "too long for a QR code");
  }
}

TEST(QrCodewords, VersionTenInterleavesFiveBlocks) {
  std::string text;
  // Two hundred bytes need version 10, whose 216 data words split into blocks of 43, 43, 43, 43
  // and 44.
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  const QrCodewords got = codewords(text);
  ASSERT_EQ(got.version, 10);
  ASSERT_EQ(got.words.size(), 346u);
  // Rebuild the five data blocks from the interleaved order and check their error correction.
  const std::vector<int> sizes{43, 43, 43, 43, 44};
  std::vector<std::vector<int>> blocks(5);
  std::size_t at = 0;
  // Interleaving takes word i from each block in turn, and only the 44-word block adds a word at i
  // = 43.
  for (int i = 0; i < 44; ++i) {
    for (int b = 0; b < 5; ++b) {
      if (i < sizes[b]) blocks[b].push_back(got.words[at++]);
    }
  }
  EXPECT_EQ(at, 216u);
  EXPECT_EQ(blocks[0][0] >> 4, 4);  // byte mode first
  // The 130 check words follow, interleaved the same way with 26 per block, which makes 216 + 130
  // = 346.
  for (int i = 0; i < 26; ++i) {
    for (int b = 0; b < 5; ++b) EXPECT_EQ(got.words[at++], ec(blocks[b], 26)[i]);
  }
}

}  // namespace
}  // namespace pairwave
