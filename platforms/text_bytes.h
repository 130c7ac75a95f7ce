// Turning bytes from other programs into text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platforms {

// The bytes as UTF-8, each maximal ill-formed subpart replaced by U+FFFD (as Python's
// "replace" decoding does).
std::string utf8_lossy(std::string_view bytes);
// The first `count` code points of well-formed UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace platforms
