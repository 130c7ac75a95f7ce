// Comparing secrets (pairing codes, tokens) without leaking where they first differ.
//
//   if (!equal_constant_time(piece_from_path, current_token)) return not_found();
#pragma once

#include <string_view>

namespace support::http {

// True when both texts hold the same bytes. The time taken depends only on the lengths, never
// on the position of the first differing byte; texts of different lengths never match.
bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace support::http
