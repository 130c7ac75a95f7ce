// UTF-8 as the rest of the system reads it: strict validity, repair of ill-formed bytes to
// U+FFFD (one per maximal ill-formed subpart, as Python's "replace" decoding does), and counts
// and cuts by code point.
//
//   if (!support::utf8::valid(bytes)) bytes = support::utf8::repair(bytes);
//   std::string head = support::utf8::cut(bytes, 80);
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace support::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the sequence at s[i] and moves `i` past it. An ill-formed subpart (a stray or
// overlong byte, a surrogate, a sequence cut short, anything past U+10FFFF) comes back as
// REPLACEMENT and `i` moves past that subpart only.
char32_t next(std::string_view s, std::size_t& i);
// Appends the UTF-8 form of `c` (a scalar value).
void append(std::string& out, char32_t c);

// Code points of a text (ill-formed subparts as U+FFFD), and the UTF-8 form of code points.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view text);

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool valid(std::string_view s);
// `s` with every ill-formed subpart replaced by U+FFFD.
std::string repair(std::string_view s);
// Number of code points (an ill-formed subpart counts as one).
std::size_t count(std::string_view s);
// The first / last `n` code points of valid UTF-8 text (the whole text when it is shorter).
std::string cut(std::string_view s, std::size_t n);
std::string last(std::string_view s, std::size_t n);
// The text without one leading byte-order mark.
std::string_view without_bom(std::string_view s);
// A path as UTF-8 text, for messages and logs, on every system (on Windows a path is wide and
// its string() is in the ANSI code page, which loses letters).
std::string path_text(const std::filesystem::path& path);

}  // namespace support::utf8
