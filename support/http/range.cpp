/*
 * Parses a single-range "bytes=" Range header against a file size into an inclusive byte span, or
 * marks it unsatisfiable. Anything not of the form "bytes=N-M", "bytes=N-" or "bytes=-N" yields a
 * default ByteRange; lists of several ranges and any other unit count as not of that form.
 */
#include "support/http/range.h"

#include <limits>
#include <optional>

namespace support::http {
namespace {

constexpr std::uint64_t SATURATED = std::numeric_limits<std::uint64_t>::max();

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads leading decimal digits (any count, leading zeros allowed); saturates at SATURATED.
// Returns nullopt when there are none.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  size_t n = 0;
  std::uint64_t value = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[n] - '0');
    // The check comes before the multiply. Once value*10+digit would pass the maximum, the result
    // sticks at SATURATED, so absurd numbers become huge instead of wrapping.
    value = value > (SATURATED - digit) / 10 ? SATURATED : value * 10 + digit;
    ++n;
  }
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, std::uint64_t size) {
  std::string_view text = trim_blanks(header);
  constexpr std::string_view unit = "bytes=";
  if (text.substr(0, unit.size()) != unit) return {};
  text.remove_prefix(unit.size());
  const auto from = take_number(text);
  if (text.empty() || text.front() != '-') return {};
  text.remove_prefix(1);
  const auto to = take_number(text);
  if (!text.empty() || (!from && !to)) return {};

  ByteRange range{ByteRange::Kind::part, 0, 0};
  // Signed arithmetic would overflow on huge numbers, so "start > end" is decided first.
  if (from) {
    std::uint64_t last = to ? *to : SATURATED;
    // On a 1000-byte file, "bytes=500-" gives 500..999 and "bytes=500-5000" is clipped to 999.
    // "bytes=1000-" or "bytes=600-500" is unsatisfiable, as is any range on an empty file.
    if (size == 0 || *from > size - 1 || *from > last) return {ByteRange::Kind::unsatisfiable, 0, 0};
    range.first = *from;
    range.last = last < size - 1 ? last : size - 1;
  } else {
    if (*to == 0 || size == 0) return {ByteRange::Kind::unsatisfiable, 0, 0};
    // A suffix range names the last N bytes. "bytes=-100" on 1000 bytes gives 900..999; a suffix
    // at least as large as the size gives the whole file, and "bytes=-0" is unsatisfiable.
    range.first = *to >= size ? 0 : size - *to;
    range.last = size - 1;
  }
  return range;
}

}  // namespace support::http
