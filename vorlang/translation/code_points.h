// Texts as code points, for the hand-written matchers of this folder: the glossary's whole-word,
// case-insensitive search and the sentence split of the local translator.
//
//   std::u32string text = code_points::decode("¿Qué?");
//   bool word = code_points::is_word(text[1]);      // true: a letter
//   std::string back = code_points::encode(text);
#pragma once

#include <string>
#include <string_view>

namespace vorlang::code_points {

// The code points of valid UTF-8 (check with utf8::valid first; malformed bytes become U+FFFD).
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view text);

// A letter or digit of any script, or "_".
bool is_word(char32_t c);
// Unicode white space, the separators 0x1C-0x1F included.
bool is_space(char32_t c);
// Simple case folding: one code point for one, so positions stay comparable.
char32_t fold(char32_t c);

}  // namespace vorlang::code_points
