// A test's look for a key in what a program wrote: any run of SECRET_RUN consecutive characters
// of the key (the whole key when it is shorter), spelled plainly, JSON-escaped ("\u0041", either
// letter case) or URL-encoded ("%41", either letter case).
//
//   EXPECT_EQ(support::testing::key_run_in(log, KEY), "") << "the key was logged";
//
// Thread rules: a plain function.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "support/secrets.h"

namespace support::testing {

// The first spelling of a piece of `key` that `text` holds; "" when it holds none.
inline std::string key_run_in(std::string_view text, std::string_view key) {
  if (key.empty()) return "";
  const std::size_t length = std::min(key.size(), SECRET_RUN);
  for (std::size_t start = 0; start + length <= key.size(); ++start) {
    const std::string_view piece = key.substr(start, length);
    for (const char* form : {"%c", "\\u%04x", "\\u%04X", "%%%02x", "%%%02X"}) {
      std::string spelled;
      for (const char c : piece) {
        char one[8];
        std::snprintf(one, sizeof one, form, static_cast<unsigned char>(c));
        spelled += one;
      }
      if (text.find(spelled) != std::string_view::npos) return spelled;
    }
  }
  return "";
}

}  // namespace support::testing
