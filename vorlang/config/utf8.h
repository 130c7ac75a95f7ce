// Strict UTF-8 checks and cuts by code point.
#pragma once
#include <string>
#include <string_view>

namespace vorlang::utf8 {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool valid(std::string_view s);
// The first `n` code points of a valid UTF-8 text (the whole text when it is shorter).
std::string cut(std::string_view s, size_t n);
// The text without one leading byte-order mark.
std::string_view without_bom(std::string_view s);

}  // namespace vorlang::utf8
