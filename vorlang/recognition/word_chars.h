// Character classes of the recognisers' text rules, decided per code point: word characters
// (letters, number characters, "_"; combining marks are not), letters, decimal digits, white
// space.
//
//   bool w = recognition::is_word_char(U'\u00E9');
//   auto words = recognition::bare_words("I'll see you.");  // i, ll, see, you
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlang::recognition {

bool is_word_char(char32_t c);  // a Unicode letter or number character, or "_"
bool is_letter(char32_t c);     // a word character that is neither a decimal digit nor "_"
bool is_white(char32_t c);      // Unicode white space, plus the separators U+001C to U+001F

// The lower-cased text with every character that is neither a word character nor white space
// replaced by one blank, split at runs of white space: "I'll see you." gives i, ll, see, you.
std::vector<std::u32string> bare_words(std::string_view text);

}  // namespace vorlang::recognition
