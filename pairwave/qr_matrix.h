// The second half of the QR encoder: function patterns, codeword placement, the eight masks, the
// penalty score that chooses one, and the format information. No quiet zone.
//
//   QrMatrix m = qr_matrix("http://192.168.1.20:8766/p/abc");   // m[y][x], true = dark
//   QrMatrix forced = qr_matrix("abc", 3);                        // mask 3 whatever its score
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace pairwave {

using QrMatrix = std::vector<std::vector<bool>>;

// The 15-bit format word of level M and `mask` (BCH(15,5), XOR 0x5412).
int format_word(int mask);

// One symbol under construction: the modules `m`, the function-module flags `fn` and the side `n`.
class QrBuilder {
 public:
  explicit QrBuilder(int side) : n(side), m(side, std::vector<bool>(side)), fn(side, std::vector<bool>(side)) {}

  // Draws a function module: m[y][x] = v, and flags it so placement and masking leave it alone.
  void setf(int x, int y, bool v) {
    m[y][x] = v;
    fn[y][x] = true;
  }
  // Writes the format information of level M and `mask` in both copies, then the dark module.
  void fmt(int mask);

  int n;
  QrMatrix m;
  QrMatrix fn;
};

// The score of a square matrix; lower is better.
int penalty(const QrMatrix& m);

// The symbol of the UTF-8 bytes of `text`. Throws QrTooLong for more than 213 bytes and
// std::invalid_argument for an `only_mask` outside 0..7.
QrMatrix qr_matrix(std::string_view text, std::optional<int> only_mask = std::nullopt);

}  // namespace pairwave
