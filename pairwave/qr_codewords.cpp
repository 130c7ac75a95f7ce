/*
 * Turns text into the codewords of a QR symbol. It picks the smallest version whose data capacity
 * fits the byte-mode bits, then packs the mode, count and bytes, and pads them to capacity. It
 * splits the words into the version's blocks, computes each block's Reed-Solomon check words with
 * ec and mul, and interleaves first the data words, then the check words.
 */
#include "pairwave/qr_codewords.h"

#include <algorithm>

#include "pairwave/qr_tables.h"

namespace pairwave {

int mul(int a, int b) {
  if (a == 0 || b == 0) return 0;
  // EXP has 512 entries, so a sum of two logarithms (at most 508) needs no reduction mod 255.
  return EXP[LOG[a] + LOG[b]];
}

std::vector<int> ec(const std::vector<int>& data, int n) {
  // Generator polynomial (x - a^0)(x - a^1)...(x - a^(n-1)), highest degree first.
  std::vector<int> gen{1};
  for (int i = 0; i < n; ++i) {
    std::vector<int> next(gen);
    next.push_back(0);
    // Multiplies gen by (x - a^i): the appended 0 makes gen times x, and since minus is XOR in
    // GF(256), each shifted term takes gen[j] times a^i.
    for (std::size_t j = 0; j < gen.size(); ++j) next[j + 1] ^= mul(gen[j], EXP[i]);
    gen = std::move(next);
  }
  std::vector<int> work(data);
  work.resize(data.size() + n, 0);
  // Long division of data times x^n by gen; gen's leading coefficient is 1, so each step clears
  // work[i], and the last n entries are the remainder.
  for (std::size_t i = 0; i < data.size(); ++i) {
    const int c = work[i];
    if (c == 0) continue;
    for (int j = 1; j <= n; ++j) work[i + j] ^= mul(gen[j], c);
  }
  return std::vector<int>(work.end() - n, work.end());
}

namespace {

class BitStream {
 public:
  // Appends the `n` low bits of `v`, most significant first.
  void put(unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1u);
  }
  std::size_t size() const { return bits_.size(); }
  std::vector<int> bytes() const {
    std::vector<int> out;
    for (std::size_t i = 0; i + 8 <= bits_.size(); i += 8) {
      int b = 0;
      for (std::size_t k = 0; k < 8; ++k) b = (b << 1) | bits_[i + k];
      out.push_back(b);
    }
    return out;
  }

 private:
  std::vector<int> bits_;
};

int sum(const std::vector<int>& v) {
  int s = 0;
  for (int x : v) s += x;
  return s;
}

}  // namespace

QrCodewords codewords(std::string_view data) {
  int version = 0;
  int cap = 0;
  int count_bits = 0;
  const std::size_t bits_needed = 8 * data.size();
  for (int v = MIN_VERSION; v <= MAX_VERSION; ++v) {
    const int c = sum(BLOCKS[v - 1].data_blocks);
    const int width = v <= 9 ? 8 : 16;
    // Example: 30 bytes need 4 + 8 + 240 = 252 bits; version 2 holds 28 words (224 bits) and
    // version 3 holds 44 (352), so version 3 is chosen.
    if (4 + width + bits_needed <= static_cast<std::size_t>(8 * c)) {
      version = v;
      cap = c;
      count_bits = width;
      break;
    }
  }
  if (version == 0) throw QrTooLong();

  BitStream bits;
  bits.put(4, 4);
  bits.put(static_cast<unsigned>(data.size()), count_bits);
  for (unsigned char byte : data) bits.put(byte, 8);
  const std::size_t room = 8 * static_cast<std::size_t>(cap) - bits.size();
  // The terminator is up to four zero bits, fewer when capacity is almost full; zeros then fill
  // the last byte.
  bits.put(0, static_cast<int>(std::min<std::size_t>(4, room)));
  if (bits.size() % 8) bits.put(0, static_cast<int>(8 - bits.size() % 8));

  std::vector<int> words = bits.bytes();
  // Pad words alternate between 236 and 17 (236 XOR 253) until there are cap words.
  for (int pad = 236; static_cast<int>(words.size()) < cap; pad ^= 253) words.push_back(pad);

  const QrBlocks& layout = BLOCKS[version - 1];
  std::vector<std::vector<int>> blocks;
  std::vector<std::vector<int>> checks;
  std::size_t at = 0;
  for (int size : layout.data_blocks) {
    blocks.emplace_back(words.begin() + at, words.begin() + at + size);
    checks.push_back(ec(blocks.back(), layout.ec_per_block));
    at += size;
  }

  QrCodewords out;
  out.version = version;
  const int longest = *std::max_element(layout.data_blocks.begin(), layout.data_blocks.end());
  // Word i of each block is taken in turn; shorter blocks come first and are skipped once they run
  // out.
  for (int i = 0; i < longest; ++i) {
    for (const auto& block : blocks) {
      if (i < static_cast<int>(block.size())) out.words.push_back(block[i]);
    }
  }
  for (int i = 0; i < layout.ec_per_block; ++i) {
    for (const auto& check : checks) out.words.push_back(check[i]);
  }
  return out;
}

}  // namespace pairwave
