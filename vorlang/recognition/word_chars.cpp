#include "vorlang/recognition/word_chars.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "support/text.h"

namespace vorlang::recognition {

std::u32string to_utf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (error) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(buffer, static_cast<size_t>(length));
    }
  }
  return out;
}

std::string first_chars(std::string_view text, size_t n) {
  const std::u32string t = to_utf32(text);
  return t.size() <= n ? std::string(text) : to_utf8(std::u32string_view(t).substr(0, n));
}

bool is_letter(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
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
  for (char32_t c : to_utf32(support::text::lower(text))) {
    if (is_word_char(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace vorlang::recognition
