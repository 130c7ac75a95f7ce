/*
 * Strict UTF-8 handling: a validator that decodes each multi-byte sequence to reject overlong
 * forms, surrogates and values past U+10FFFF, a cut that counts code points, and a strip of one
 * leading byte-order mark.
 */
#include "vorlang/config/utf8.h"

namespace vorlang::utf8 {

bool valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = byte(i);
    if (c < 0x80) { ++i; continue; }
    int extra;
    unsigned value, minimum;
    if ((c & 0xE0) == 0xC0) { extra = 1; value = c & 0x1F; minimum = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; value = c & 0x0F; minimum = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; value = c & 0x07; minimum = 0x10000; }
    else return false;
    // The sequence needs `extra` bytes after the lead at i; a two-byte lead as the last byte has i
    // + 1 == size and is rejected.
    if (i + static_cast<size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned next = byte(i + k);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // The per-length minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

std::string cut(std::string_view s, size_t n) {
  size_t i = 0;
  // Each count steps over one lead byte and then its continuation bytes (10xxxxxx); for "añb" with
  // n = 2, i stops at 3, giving "añ".
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

std::string_view without_bom(std::string_view s) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  // Only one mark is removed; a text shorter than three bytes compares its whole self and comes
  // back unchanged.
  return s.substr(0, 3) == bom ? s.substr(3) : s;
}

}  // namespace vorlang::utf8
