/*
 * Rewrites Ukrainian text into words for a letters-only voice in a fixed order of passes. Money
 * goes first, then dates, years and ordinal endings, then telephone groups, times, decimals and
 * plain numbers, so each pattern's digits are taken before a broader pass would read them. Symbols
 * then become words, the text is lowered, Latin runs are transliterated, and brackets and extra
 * blanks go. patterns() compiles the regexes once.
 */
#include "sonatel/normaliser.h"

#include <array>
#include <utility>
#include <vector>

#include "sonatel/numbers.h"
#include "support/regex.h"
#include "support/text.h"
#include "support/utf8.h"

namespace sonatel {
namespace {

using support::Regex;
using Groups = Regex::Groups;

// Joined with '|' so it drops into a regex alternation. month_names splits it back in the same
// order for numeric dates.
const std::string MONTHS = "січня|лютого|березня|квітня|травня|червня|липня|серпня|вересня|жовтня|листопада|грудня";
// A number in groups of three (a blank or no-break space between them) or a plain run of digits.
// Put into the money patterns as text: its "|" splits the whole group around it.
const std::string NUM = R"(\d{1,3}(?:[ \x{A0}]\d{3})+|\d+)";

// Replacements are padded with blanks so they don't fuse with neighbouring words. The spaces pass
// collapses the extra blanks.
const std::array<std::pair<std::string_view, std::string_view>, 7> SYMBOLS{{{"%", " відсотків "},
                                                                             {"№", " номер "},
                                                                             {"+", " плюс "},
                                                                             {"=", " дорівнює "},
                                                                             {"&", " і "},
                                                                             {"°", " градусів "},
                                                                             {"@", " ет "}}};

const std::array<std::pair<std::string_view, std::string_view>, 33> LATIN{{
    {"sh", "ш"}, {"ch", "ч"}, {"zh", "ж"}, {"kh", "х"}, {"th", "т"}, {"ph", "ф"}, {"ts", "ц"},
    {"a", "а"},  {"b", "б"},  {"c", "к"},  {"d", "д"},  {"e", "е"},  {"f", "ф"},  {"g", "г"},
    {"h", "х"},  {"i", "і"},  {"j", "дж"}, {"k", "к"},  {"l", "л"},  {"m", "м"},  {"n", "н"},
    {"o", "о"},  {"p", "п"},  {"q", "к"},  {"r", "р"},  {"s", "с"},  {"t", "т"},  {"u", "у"},
    {"v", "в"},  {"w", "в"},  {"x", "кс"}, {"y", "і"},  {"z", "з"},
}};

std::string replace_every(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A cardinal, or the digits one by one when the number is too large for words.
std::string say_number(const std::string& digits) {
  // digits_value throws NumberOutOfRange past 12 significant digits. The callers pass matched
  // digit runs only.
  try {
    return uk_number(digits_value(digits));
  } catch (const NumberOutOfRange&) {
    return digit_words(digits);
  }
}

std::string say_ordinal(const std::string& digits) {
  try {
    return uk_ordinal_gen(digits_value(digits));
  } catch (const NumberOutOfRange&) {
    return digit_words(digits);
  }
}

// The digits after a decimal mark: each leading zero spoken, then the rest as one number.
std::string say_fraction(const std::string& digits) {
  std::u32string code_points = support::utf8::decode(digits);
  size_t zeros = 0;
  while (zeros < code_points.size() && digits_value(support::utf8::encode(code_points.substr(zeros, 1))) == 0) ++zeros;
  std::string words = digit_words(support::utf8::encode(code_points.substr(0, zeros)));
  if (zeros == code_points.size()) return words;
  std::string rest = say_number(support::utf8::encode(code_points.substr(zeros)));
  return words.empty() ? rest : words + " " + rest;
}

// An amount with its unit, or the match untouched when it is not one amount.
std::string say_money(const Groups& m, std::string amount, const Forms& unit) {
  try {
    return uk_money(amount, unit);
  } catch (const NumberOutOfRange&) {
  } catch (const NumberFormatError&) {
  }
  return m[0];
}

struct Patterns {
  // Several [.,] groups are allowed so "$1,234.50" matches whole. A comma before three digits is
  // then taken for thousands and dropped. "$1,50" keeps its comma, which uk_money reads as the
  // decimal mark.
  Regex dollar_before{R"(\$\s?()" + NUM + R"((?:[.,]\d+)*))"};
  Regex thousands_comma{R"(,\d{3})"};
  Regex euro_before{R"(€\s?()" + NUM + R"((?:[.,]\d+)?))"};
  Regex dollar_after{"(" + NUM + R"((?:[.,]\d+)?)\s?\$)"};
  Regex hryvnia{"(" + NUM + R"((?:[.,]\d+)?)\s?(?:грн\.?|₴))"};
  // Runs before day_month, which would also match, so a day after "на" or "по" takes the neuter:
  // "по 3 травня" becomes "по третє травня".
  Regex day_after_on{R"(\b(на|по)\s+(\d{1,2})(?:-?е)?\s+()" + MONTHS + ")", Regex::CASE_INSENSITIVE};
  Regex day_month{R"(\b(\d{1,2})(?:-?го)?\s+()" + MONTHS + ")", Regex::CASE_INSENSITIVE};
  // Runs before decimal, which would take "05.03". A month outside 1–12 leaves the match for the
  // decimal and number passes.
  Regex numeric_date{R"(\b(\d{1,2})\.(\d{1,2})\.(\d{4})\b)"};
  Regex year{R"(\b(\d{4})\s*(?:року|р\.))"};
  Regex ordinal_ending{R"(\b(\d+)-(?:го|й|а|е|ї)\b)"};
  // Each group is read digit by digit and the groups are joined with commas. This pass runs before
  // the number passes, which would read the groups as cardinals.
  Regex telephone{R"(\b\d{3}[-. ]\d{3}[-. ]\d{4}\b)"};
  Regex telephone_separator{R"([-. ])"};
  // Minutes are a cardinal except "00": "10:05" gives "десять п'ять".
  Regex time{R"(\b(\d{1,2}):(\d{2})\b)"};
  Regex decimal{R"(\b(\d+)[.,](\d+)\b)"};
  // Thousands grouped by blanks or no-break spaces are read as one number. This runs before
  // digits, which would read each group alone.
  Regex grouped{R"(\b\d{1,3}(?:[ \x{A0}]\d{3})+\b)"};
  Regex non_digit{R"(\D)"};
  // Leftover runs are padded, so digits glued to letters, such as "5кг", become separate words.
  Regex digits{R"(\d+)"};
  Regex latin{R"([a-z]+)"};
  Regex brackets{R"([«»"„“”()\[\]{}<>/\\*_#|~^])"};
  Regex space_before_mark{R"(\s+([.,!?;:]))"};
  Regex spaces{R"(\s+)"};
};

const Patterns& patterns() {
  // ICU loads its normalisation and case tables on first use; loading them here, under this
  // static's guard, gives every later caller a visible ordering after that load.
  static const Patterns compiled = [] {
    support::text::nfc("а");
    support::text::lower("А");
    return Patterns{};
  }();
  return compiled;
}

std::vector<std::string> month_names() {
  std::vector<std::string> names;
  for (size_t start = 0;;) {
    size_t bar = MONTHS.find('|', start);
    names.push_back(MONTHS.substr(start, bar - start));
    if (bar == std::string::npos) return names;
    start = bar + 1;
  }
}

}  // namespace

// At each byte, two-letter pairs are tried before single letters. A byte with no match is skipped,
// so it vanishes. Example: "chat" takes "ch", then "a" and "t". Bytes suffice because the latin
// pattern passes only a–z.
std::string uk_latin(std::string_view word) {
  std::string out;
  for (size_t i = 0; i < word.size();) {
    size_t taken = 0;
    for (size_t length : {size_t{2}, size_t{1}}) {
      if (taken || i + length > word.size()) continue;
      for (const auto& [latin, cyrillic] : LATIN) {
        if (word.substr(i, length) == latin) {
          out += cyrillic;
          taken = length;
          break;
        }
      }
    }
    i += taken ? taken : 1;
  }
  return out;
}

std::string uk_text(std::string_view input) {
  const Patterns& p = patterns();  // first: it loads ICU's tables
  std::string text = support::text::nfc(input);
  // All apostrophe look-alikes become "'", the one the number words contain.
  for (std::string_view mark : {"\u2019", "\u02BC", "`", "\u00B4"}) text = replace_every(text, mark, "'");
  text = replace_every(text, "–", "—");
  text = replace_every(text, "…", ".");

  text = p.dollar_before.replace_all(text, [&](const Groups& m) {
    std::string amount = m[1];
    if (p.thousands_comma.search(amount)) amount = replace_every(amount, ",", "");
    return say_money(m, amount, DOLLAR);
  });
  text = p.euro_before.replace_all(text, [](const Groups& m) { return say_money(m, m[1], EURO); });
  text = p.dollar_after.replace_all(text, [](const Groups& m) { return say_money(m, m[1], DOLLAR); });
  text = p.hryvnia.replace_all(text, [](const Groups& m) { return say_money(m, m[1], HRYVNIA); });

  text = p.day_after_on.replace_all(
      text, [](const Groups& m) { return m[1] + " " + uk_neuter(uk_ordinal_gen(digits_value(m[2]))) + " " + m[3]; });
  text = p.day_month.replace_all(text,
                                 [](const Groups& m) { return uk_ordinal_gen(digits_value(m[1])) + " " + m[2]; });
  static const std::vector<std::string> months = month_names();
  text = p.numeric_date.replace_all(text, [](const Groups& m) {
    std::int64_t month = digits_value(m[2]);
    if (month < 1 || month > 12) return m[0];
    return uk_ordinal_gen(digits_value(m[1])) + " " + months[month - 1] + " " + uk_ordinal_gen(digits_value(m[3])) +
           " року";
  });
  text = p.year.replace_all(text, [](const Groups& m) { return uk_ordinal_gen(digits_value(m[1])) + " року"; });
  text = p.ordinal_ending.replace_all(text, [](const Groups& m) { return say_ordinal(m[1]); });
  text = p.telephone.replace_all(text, [&](const Groups& m) {
    std::string groups = p.telephone_separator.replace_all(m[0], "|");
    std::vector<std::string> spoken;
    for (size_t start = 0;;) {
      size_t bar = groups.find('|', start);
      spoken.push_back(digit_words(groups.substr(start, bar - start)));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    return support::text::join(spoken, ", ");
  });
  text = p.time.replace_all(text, [](const Groups& m) {
    return uk_number(digits_value(m[1])) + " " + (m[2] == "00" ? "нуль нуль" : uk_number(digits_value(m[2])));
  });
  // Example: "3,14" gives "три кома чотирнадцять".
  text = p.decimal.replace_all(text, [](const Groups& m) { return say_number(m[1]) + " кома " + say_fraction(m[2]); });
  text = p.grouped.replace_all(text, [&](const Groups& m) { return say_number(p.non_digit.replace_all(m[0], "")); });
  text = p.digits.replace_all(text, [](const Groups& m) { return " " + say_number(m[0]) + " "; });

  // Runs after the numbers, so "50%" reads the number first and then the word.
  for (const auto& [symbol, words] : SYMBOLS) text = replace_every(text, symbol, words);
  // Lowering comes before the Latin pass because its pattern matches only lower-case a–z.
  text = support::text::lower(text);
  text = p.latin.replace_all(text, [](const Groups& m) { return uk_latin(m[0]); });
  text = p.brackets.replace_all(text, " ");
  text = p.space_before_mark.replace_all(text, [](const Groups& m) { return m[1]; });
  text = p.spaces.replace_all(text, " ");
  return support::text::strip(text);
}

std::string prepare_text(std::string_view lang, std::string_view text) {
  return lang == "uk" ? uk_text(text) : support::text::lower(text);
}

}  // namespace sonatel
