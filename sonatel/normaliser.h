// Ukrainian text rewritten for a voice that reads letters only: money, dates, years, ordinals,
// telephone groups, times, decimals and all other numbers become words, a few symbols become
// words, Latin words are written in Cyrillic, and brackets, quotes and extra blanks go. The
// result is lower case.
//
//   sonatel::uk_text("На 5 травня, 10:00");  // "на п'яте травня, десять нуль нуль"
#pragma once

#include <string>
#include <string_view>

namespace sonatel {

// Never fails: a number too large for words is read digit by digit, and an amount of money that
// cannot be read as one is left to the later steps.
std::string uk_text(std::string_view text);

// A run of ASCII lower-case letters in Cyrillic letters ("chat" -> "чат"); pairs such as "sh"
// are taken greedily from the left, letters without a counterpart are dropped.
std::string uk_latin(std::string_view word);

// How the voice of `lang` prepares text: the Ukrainian normaliser, else lower case alone.
std::string prepare_text(std::string_view lang, std::string_view text);

}  // namespace sonatel
