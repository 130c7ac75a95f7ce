/*
 * Sorts code points by their ICU general category and splits lower-cased text into words made of
 * word characters. Every other character ends the current word.
 */
#include "vorlang/recognition/word_chars.h"

#include <unicode/uchar.h>

#include "support/text.h"
#include "support/utf8.h"

namespace vorlang::recognition {

bool is_letter(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    // Letter and other number categories count as letters, so is_word_char only adds decimal
    // digits and "_".
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

bool is_word_char(char32_t c) {
  return c == U'_' || is_letter(c) || u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_white(char32_t c) { return support::text::is_space(c); }

std::vector<std::u32string> bare_words(std::string_view text) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : support::utf8::decode(support::text::lower(text))) {
    if (is_word_char(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string is left in an unspecified state, so it must be cleared before it is
      // reused.
      word.clear();
    }
  }
  // The last word has no separator after it: "ab" gives its one word only here.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace vorlang::recognition
