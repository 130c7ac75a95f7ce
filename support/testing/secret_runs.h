// A test's look for a key in what a program wrote: any run of SECRET_RUN consecutive characters
// of the key (the whole key when it is shorter), spelled plainly or through JSON escapes ("\u0041",
// "\\", "\/") and URL escapes ("%41"), either letter case, nested to any depth in any order; and
// the spellings a test's stand-in service echoes a key in.
//
//   const std::string echoed = support::testing::url_escaped(support::testing::json_escaped(KEY));
//   EXPECT_EQ(support::testing::key_run_in(log, KEY), "") << "the key was logged";
//
// Thread rules: plain functions.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "support/format.h"
#include "support/secrets.h"
#include "support/text.h"

namespace support::testing {

// `text` with every character written as a JSON escape ("\u0041").
inline std::string json_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) out += support::format("\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return out;
}

// `text` with every character written as a URL escape ("%41").
inline std::string url_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) out += support::format("%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return out;
}

// `text` with every JSON escape of an ASCII character and every URL escape decoded once, read
// from left to right.
inline std::string decoded_once(std::string_view text) {
  const auto hex = [&](std::size_t at, std::size_t digits) {
    int code = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      const int digit = i < text.size() ? support::text::hex_digit(text[i]) : -1;
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    return code;
  };
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (text[at] == '\\' && (next == '\\' || next == '/')) {
      out += next;
      at += 2;
    } else if (const int code = text[at] == '\\' && next == 'u' ? hex(at + 2, 4) : -1; code >= 0 && code < 0x80) {
      out += static_cast<char>(code);
      at += 6;
    } else if (const int byte = text[at] == '%' ? hex(at + 1, 2) : -1; byte >= 0) {
      out += static_cast<char>(byte);
      at += 3;
    } else {
      out += text[at++];
    }
  }
  return out;
}

// The first piece of `key` that `text` spells, with how many decodings showed it; "" when it
// spells none.
inline std::string key_run_in(std::string_view text, std::string_view key) {
  if (key.empty()) return "";
  const std::size_t length = std::min(key.size(), SECRET_RUN);
  std::string level(text);
  for (int decodings = 0;; ++decodings) {
    for (std::size_t start = 0; start + length <= key.size(); ++start) {
      const std::string_view piece = key.substr(start, length);
      if (level.find(piece) != std::string::npos)
        return std::string(piece) + " (after " + std::to_string(decodings) + " decodings)";
    }
    std::string next = decoded_once(level);
    if (next == level) return "";
    level = std::move(next);
  }
}

}  // namespace support::testing
