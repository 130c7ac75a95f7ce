// The first half of the QR encoder: the bytes of a text become the interleaved data and
// error-correction codewords of the smallest symbol (byte mode, level M, versions 1 to 10).
//
//   QrCodewords c = codewords("http://192.168.1.20:8766/p/abc");  // c.version, c.words
#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

namespace pairwave {

// The longest input in bytes (version 10 at level M).
inline constexpr std::size_t MAX_QR_BYTES = 213;

// Raised for input that does not fit version 10: "too long for a QR code".
class QrTooLong : public std::invalid_argument {
 public:
  QrTooLong() : std::invalid_argument("too long for a QR code") {}
};

struct QrCodewords {
  int version = 0;
  std::vector<int> words;  // data codewords, then error-correction codewords, both interleaved
};

// The product of two field elements 0..255 in GF(256).
int mul(int a, int b);
// The `n` Reed-Solomon error-correction codewords of `data`.
std::vector<int> ec(const std::vector<int>& data, int n);
// Throws QrTooLong for more than MAX_QR_BYTES bytes.
QrCodewords codewords(std::string_view data);

}  // namespace pairwave
