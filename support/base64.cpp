/*
 * Encodes bytes three at a time: each group becomes a 24-bit number, split into four 6-bit indices
 * into a 64-letter alphabet. The Base64Form picks the alphabet and decides whether "=" fills out a
 * short last group. in_base64_alphabet checks text against the same letters.
 */
#include "support/base64.h"

#include <algorithm>
#include <cstdint>

namespace support {
namespace {

std::string_view letters(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                              : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::uint32_t byte_at(std::string_view bytes, std::size_t i) {
  return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0u;
}

}  // namespace

std::string base64(std::string_view bytes, Base64Form form) {
  const std::string_view alphabet = letters(form.alphabet);
  std::string out;
  // Rounds up to whole groups of four, so 4 bytes reserve 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // byte_at reads past-the-end bytes as zero, so a short group ends in zero bits: one byte 0x4D
    // gives 0x4D0000, indices 19 and 16, "TQ", then "==" when padded.
    const std::uint32_t group = byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2);
    // One input byte gives two characters, two give three, three give four.
    const std::size_t characters = std::min<std::size_t>(bytes.size() - i, 3) + 1;
    for (std::size_t k = 0; k < 4; ++k) {
      if (k < characters) {
        out.push_back(alphabet[(group >> (18 - 6 * k)) & 63]);
      } else if (form.padding) {
        out.push_back('=');
      }
    }
  }
  return out;
}

bool in_base64_alphabet(std::string_view text, Base64Alphabet alphabet) {
  const std::string_view letters_of = letters(alphabet);
  return std::all_of(text.begin(), text.end(), [&](char c) { return letters_of.find(c) != std::string_view::npos; });
}

}  // namespace support
