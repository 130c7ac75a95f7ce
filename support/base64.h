// Base64 text of bytes: the standard alphabet with "=" padding (what JSON bodies carry binary
// in), or the URL-safe alphabet ("-" and "_"), with or without padding, for text that must sit
// in a path segment or a query.
//
//   std::string body = support::base64(wav);                                   // "UklG...AA=="
//   std::string code = support::base64(random, support::BASE64_URL_UNPADDED);  // "q3-_..."
//
// Thread rules: plain functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace support {

enum class Base64Alphabet {
  standard,  // A-Z a-z 0-9 + /
  url_safe,  // A-Z a-z 0-9 - _
};

struct Base64Form {
  Base64Alphabet alphabet = Base64Alphabet::standard;
  bool padding = true;  // "=" fills the last group to four characters
};

inline constexpr Base64Form BASE64_STANDARD{Base64Alphabet::standard, true};
inline constexpr Base64Form BASE64_URL_UNPADDED{Base64Alphabet::url_safe, false};

std::string base64(std::string_view bytes, Base64Form form = BASE64_STANDARD);

// True when every character of `text` is one of the alphabet's 64 (padding is not).
bool in_base64_alphabet(std::string_view text, Base64Alphabet alphabet);

}  // namespace support
