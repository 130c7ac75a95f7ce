/*
 * Spells Ukrainian numbers: cardinals by groups of billions, millions and thousands, genitive
 * ordinals below a million, the neuter of those ordinals, digits one by one, and money with cents.
 * digits_value reads any Unicode decimal digit through ICU and throws past twelve significant
 * digits. The callers catch that and read the digits one by one instead. plural picks one of three
 * noun forms.
 */
#include "sonatel/numbers.h"

#include <unicode/uchar.h>

#include "support/text.h"
#include "support/utf8.h"

namespace sonatel {
namespace {

using Words = std::vector<std::string>;

// Indexed by value 1–19. Numbers below twenty live here, so UK_TENS and UK_ORD_TENS leave slots 0
// and 1 empty.
const std::array<std::string_view, 20> UK_ORD{
    "",           "першого",       "другого",        "третього",       "четвертого",
    "п'ятого",    "шостого",       "сьомого",        "восьмого",       "дев'ятого",
    "десятого",   "одинадцятого",  "дванадцятого",   "тринадцятого",   "чотирнадцятого",
    "п'ятнадцятого", "шістнадцятого", "сімнадцятого", "вісімнадцятого", "дев'ятнадцятого"};
const std::array<std::string_view, 10> UK_TENS{"",          "",         "двадцять",  "тридцять",   "сорок",
                                               "п'ятдесят", "шістдесят", "сімдесят", "вісімдесят", "дев'яносто"};
const std::array<std::string_view, 10> UK_ORD_TENS{"",           "",            "двадцятого",  "тридцятого",
                                                   "сорокового", "п'ятдесятого", "шістдесятого", "сімдесятого",
                                                   "вісімдесятого", "дев'яностого"};
const std::array<std::string_view, 10> UK_HUNDREDS{"",        "сто",     "двісті", "триста", "чотириста",
                                                   "п'ятсот", "шістсот", "сімсот", "вісімсот", "дев'ятсот"};
const std::array<std::string_view, 10> UK_ORD_HUNDREDS{"",           "сотого",       "двохсотого",   "трьохсотого",
                                                       "чотирьохсотого", "п'ятисотого", "шестисотого", "семисотого",
                                                       "восьмисотого", "дев'ятисотого"};

// feminine is set for thousands so that 1 and 2 agree with тисяча: "одна тисяча", "дві тисячі".
struct Scale {
  std::int64_t divisor;
  Forms forms;
  bool feminine;
};
const std::array<Scale, 3> UK_SCALES{{{1'000'000'000, {"мільярд", "мільярди", "мільярдів"}, false},
                                      {1'000'000, {"мільйон", "мільйони", "мільйонів"}, false},
                                      {1'000, {"тисяча", "тисячі", "тисяч"}, true}}};
constexpr Forms CENTS{"цент", "центи", "центів"};

void append(Words& words, const Words& more) { words.insert(words.end(), more.begin(), more.end()); }

Words split(const std::string& text) { return support::text::split_words(text); }

std::string joined(const Words& words) { return support::text::join(words, " "); }

// The value of a Unicode decimal digit, -1 for anything else.
int decimal_digit(char32_t c) {
  auto code = static_cast<UChar32>(c);
  return u_charType(code) == U_DECIMAL_DIGIT_NUMBER ? u_charDigitValue(code) : -1;
}

}  // namespace

const std::array<std::string_view, 20> UK_ONES{
    "нуль",       "один",         "два",          "три",          "чотири",
    "п'ять",      "шість",        "сім",          "вісім",        "дев'ять",
    "десять",     "одинадцять",   "дванадцять",   "тринадцять",   "чотирнадцять",
    "п'ятнадцять", "шістнадцять", "сімнадцять",   "вісімнадцять", "дев'ятнадцять"};

// Examples: 1 and 21 take the first form, and 2–4 and 22 the second. 5, 11–14 and 111 take the
// third, because last two digits of 11–14 overrule the last digit.
std::string_view plural(std::int64_t n, const Forms& forms) {
  if (n % 10 == 1 && n % 100 != 11) return forms[0];
  if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return forms[1];
  return forms[2];
}

// n is 0–999, and 0 gives no words. Example 215: "двісті", then 15 is below 20 and takes
// UK_ONES[15].
Words uk_under_1000(int n, bool feminine) {
  Words words;
  if (n >= 100) {
    words.emplace_back(UK_HUNDREDS[n / 100]);
    n %= 100;
  }
  if (n >= 20) {
    words.emplace_back(UK_TENS[n / 10]);
    n %= 10;
  }
  if (n != 0) {
    if (feminine && n == 1) {
      words.emplace_back("одна");
    } else if (feminine && n == 2) {
      words.emplace_back("дві");
    } else {
      words.emplace_back(UK_ONES[n]);
    }
  }
  return words;
}

// Zero returns early because the groups would give no words. Example 2,001,000: "два мільйони",
// then the feminine thousands group "одна тисяча". The zero remainder adds nothing.
std::string uk_number(std::int64_t n) {
  if (n == 0) return "нуль";
  if (n <= -UK_LIMIT || n >= UK_LIMIT) throw NumberOutOfRange("too large to say in words: " + std::to_string(n));
  if (n < 0) return "мінус " + uk_number(-n);
  Words words;
  for (const Scale& scale : UK_SCALES) {
    if (n >= scale.divisor) {
      std::int64_t k = n / scale.divisor;
      append(words, uk_under_1000(static_cast<int>(k), scale.feminine));
      words.emplace_back(plural(k, scale.forms));
      n %= scale.divisor;
    }
  }
  append(words, uk_under_1000(static_cast<int>(n)));
  return joined(words);
}

// Only the last word becomes ordinal, and the higher groups stay cardinal. Example 1945: "одна
// тисяча", then "дев'ятсот", "сорок", "п'ятого". Round thousands make one word: 3000 gives
// "трьохтисячного" and 5000 gives "п'ятьтисячного". Zero, negatives and a million or more stay
// cardinal.
std::string uk_ordinal_gen(std::int64_t n) {
  if (n <= 0 || n >= 1'000'000) return uk_number(n);
  Words words;
  if (n >= 1000) {
    if (n % 1000 == 0) {
      std::int64_t k = n / 1000;
      static const std::array<std::string_view, 5> genitive{"", "", "двох", "трьох", "чотирьох"};
      std::string prefix = k <= 4 ? std::string(genitive[k]) : uk_number(k);
      return prefix + "тисячного";
    }
    words = split(uk_number(n - n % 1000));
    n %= 1000;
  }
  if (n >= 100 && n % 100 == 0) {
    words.emplace_back(UK_ORD_HUNDREDS[n / 100]);
    return joined(words);
  }
  if (n >= 100) {
    words.emplace_back(UK_HUNDREDS[n / 100]);
    n %= 100;
  }
  if (n < 20) {
    words.emplace_back(UK_ORD[n]);
  } else if (n % 10 == 0) {
    words.emplace_back(UK_ORD_TENS[n / 10]);
  } else {
    words.emplace_back(UK_TENS[n / 10]);
    words.emplace_back(UK_ORD[n % 10]);
  }
  return joined(words);
}

// Works on code points because each Cyrillic letter takes two bytes in UTF-8. "третього" ends in
// "ього" and becomes "третє". "першого" loses its last three letters and takes "е", giving
// "перше".
std::string uk_neuter(std::string_view ordinal_gen) {
  Words words = split(std::string(ordinal_gen));
  if (words.empty()) throw std::invalid_argument("no ordinal to put in the neuter");
  std::u32string last = support::utf8::decode(words.back());
  const std::u32string ending = U"ього";
  if (last.size() >= ending.size() && last.compare(last.size() - ending.size(), ending.size(), ending) == 0) {
    last.replace(last.size() - ending.size(), ending.size(), U"є");
  } else {
    last.resize(last.size() >= 3 ? last.size() - 3 : 0);
    last += U"е";
  }
  words.back() = support::utf8::encode(last);
  return joined(words);
}

// Leading zeros don't count towards the twelve, so "0000000000001" passes. Twelve significant
// digits keep the value below 10^12. A blank or sign throws NumberFormatError, and an empty string
// gives 0.
std::int64_t digits_value(std::string_view digits) {
  std::int64_t value = 0;
  int significant = 0;
  for (char32_t c : support::utf8::decode(digits)) {
    int digit = decimal_digit(c);
    if (digit < 0) throw NumberFormatError("not a number: " + std::string(digits));
    if (significant > 0 || digit != 0) ++significant;
    if (significant > 12) throw NumberOutOfRange("too large to say in words: " + std::string(digits));
    value = value * 10 + digit;
  }
  return value;
}

// Non-digits are skipped, so "050-12" gives five words.
std::string digit_words(std::string_view digits) {
  Words words;
  for (char32_t c : support::utf8::decode(digits)) {
    if (int digit = decimal_digit(c); digit >= 0) words.emplace_back(UK_ONES[digit]);
  }
  return joined(words);
}

// Blanks are dropped and a comma becomes a dot, so "1 234,5" reads as 1234.5. Only the first two
// fraction digits count, and a single digit is padded: ".5" is 50 cents and ".999" is 99 cents,
// cut rather than rounded. An all-zero fraction adds nothing. Any further dot lands in the
// fraction and throws NumberFormatError.
std::string uk_money(std::string_view amount, const Forms& unit) {
  std::string text;
  for (char32_t c : support::utf8::decode(amount)) {
    if (c == U' ' || c == U'\u00A0') continue;
    support::utf8::append(text, c == U',' ? U'.' : c);
  }
  auto dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  std::int64_t n = digits_value(whole);
  std::string result = uk_number(n) + " " + std::string(plural(n, unit));
  if (!fraction.empty()) {
    std::u32string digits = support::utf8::decode(fraction);
    std::string first_two;
    bool all_zero = true;
    for (size_t i = 0; i < digits.size(); ++i) {
      int digit = decimal_digit(digits[i]);
      if (digit < 0) throw NumberFormatError("not an amount: " + std::string(amount));
      all_zero = all_zero && digit == 0;
      if (i < 2) first_two += static_cast<char>('0' + digit);
    }
    if (!all_zero) {
      if (first_two.size() == 1) first_two += '0';
      std::int64_t cents = std::stoll(first_two);
      result += " " + uk_number(cents) + " " + std::string(plural(cents, CENTS));
    }
  }
  return result;
}

}  // namespace sonatel
