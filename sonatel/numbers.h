// Ukrainian number words: cardinals, genitive ordinals (as dates name days and years), the neuter
// ordinal, and amounts of money with their unit. Pure functions over fixed tables.
//
//   sonatel::uk_number(21000);           // "двадцять одна тисяча"
//   sonatel::uk_ordinal_gen(2024);       // "дві тисячі двадцять четвертого"
//   sonatel::uk_money("12.5", sonatel::HRYVNIA);
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sonatel {

// A number of 10^12 or more (any count of digits): there is no word for it.
class NumberOutOfRange : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// An amount of money with a second separator group ("1.234,56").
class NumberFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::int64_t UK_LIMIT = 1'000'000'000'000;

// The forms for one, few and many.
using Forms = std::array<std::string_view, 3>;
inline constexpr Forms DOLLAR{"долар", "долари", "доларів"};
inline constexpr Forms EURO{"євро", "євро", "євро"};
inline constexpr Forms HRYVNIA{"гривня", "гривні", "гривень"};

// Cardinal words 0 to 19 (masculine).
extern const std::array<std::string_view, 20> UK_ONES;

std::string_view plural(std::int64_t n, const Forms& forms);
// Words of 0..999 (none for 0); `feminine` gives "одна" and "дві".
std::vector<std::string> uk_under_1000(int n, bool feminine = false);
// Throws NumberOutOfRange for a magnitude of 10^12 or more.
std::string uk_number(std::int64_t n);
// The cardinal for n <= 0 and n >= 1 000 000.
std::string uk_ordinal_gen(std::int64_t n);
// The last word of a genitive ordinal in the neuter nominative ("третього" -> "третє").
std::string uk_neuter(std::string_view ordinal_gen);
// "12.5" with HRYVNIA -> "дванадцять гривень п'ятдесят центів". Group blanks (space, no-break
// space) are ignored; "," counts as ".". Throws NumberFormatError or NumberOutOfRange.
std::string uk_money(std::string_view amount, const Forms& unit);

// The value of a run of Unicode decimal digits (any script, any length); an empty run is 0.
// Throws NumberOutOfRange for 10^12 or more, and NumberFormatError for a non-digit.
std::int64_t digits_value(std::string_view digits);
// The digits read one by one ("067" -> "нуль шість сім"); non-digits are skipped.
std::string digit_words(std::string_view digits);

}  // namespace sonatel
