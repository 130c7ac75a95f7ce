// Unicode-aware text helpers over UTF-8 strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support::text {

// Removes leading and trailing Unicode white space.
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// Full Unicode lower case and case folding ("Straße" folds to "strasse").
std::string lower(std::string_view s);
std::string upper(std::string_view s);
std::string casefold(std::string_view s);
// Splits at every line boundary (\n, \r\n, \r, \v, \f, \x1c-\x1e, U+0085, U+2028, U+2029);
// the boundaries are dropped and no empty last line is made for a final line break.
std::vector<std::string> split_lines(std::string_view s);
// Splits on runs of Unicode white space, dropping empty pieces.
std::vector<std::string> split_words(std::string_view s);
// Unicode normalisation form C.
std::string nfc(std::string_view s);
bool is_space(char32_t c);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// `word` as one word of a POSIX shell command, for advice the user may paste: as it is when it
// holds only plain path characters, else in single quotes.
std::string shell_word(std::string_view word);
// The value of one hexadecimal digit, either letter case; -1 for any other character.
int hex_digit(char c);

}  // namespace support::text
