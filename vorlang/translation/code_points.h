// Word characters and case folding by code point, for the glossary's whole-word,
// case-insensitive search.
//
//   std::u32string text = support::utf8::decode("¿Qué?");
//   bool word = code_points::is_word(text[1]);      // true: a letter
//   char32_t same = code_points::fold(U'É');         // U'é'
#pragma once

namespace vorlang::code_points {

// A letter or digit of any script, or "_".
bool is_word(char32_t c);
// Simple case folding: one code point for one, so positions stay comparable.
char32_t fold(char32_t c);

}  // namespace vorlang::code_points
