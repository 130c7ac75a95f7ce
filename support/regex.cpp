/*
 * Wraps ICU regular expressions: each Regex compiles its pattern once into an owned RegexPattern,
 * and every call converts its UTF-8 text to UTF-16, makes a matcher of its own, and converts what
 * it finds back to UTF-8.
 */
#include "support/regex.h"

#include <stdexcept>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace support {
namespace {

icu::UnicodeString to_unicode(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

// Holds the ICU pattern behind a pointer, so the header needs no ICU include.
struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(const std::string& pattern, int flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  // Only a line feed ends a line, for ".", "^" and "$": a transcript line may hold U+2028,
  // U+0085 or a lone CR, and its entry still runs to the line feed.
  uint32_t icu_flags = UREGEX_UNIX_LINES | ((flags & MULTILINE) ? UREGEX_MULTILINE : 0) |
                       ((flags & CASE_INSENSITIVE) ? UREGEX_CASE_INSENSITIVE : 0);
  compiled_ = std::make_unique<Compiled>();
  compiled_->pattern.reset(icu::RegexPattern::compile(to_unicode(pattern), icu_flags, parse_error, status));
  if (U_FAILURE(status)) throw std::invalid_argument("bad regular expression: " + pattern);
}

Regex::~Regex() = default;

bool Regex::search(const std::string& text) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = to_unicode(text);
  // A fresh matcher for each call leaves the shared pattern untouched, which lets several threads
  // match with one Regex at once.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  // find looks for a match anywhere in the text, not only at its start; a matcher that could not
  // be made gives false.
  return U_SUCCESS(status) && matcher->find(status);
}

std::string Regex::replace_all(const std::string& text, const std::string& replacement) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = to_unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  // Escape the replacement so dollar signs and backslashes stay literal.
  std::string escaped;
  // For example "$1 \n" becomes "\$1 \\n", which ICU's replaceAll then copies exactly as typed.
  for (char c : replacement) {
    if (c == '$' || c == '\\') escaped += '\\';
    escaped += c;
  }
  icu::UnicodeString literal = to_unicode(escaped);
  icu::UnicodeString out = matcher->replaceAll(literal, status);
  if (U_FAILURE(status)) throw std::runtime_error("regular expression replace failed");
  return to_utf8(out);
}

std::string Regex::replace_all(const std::string& text,
                               const std::function<std::string(const Groups&)>& replace) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = to_unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  // Spliced by hand: appendReplacement would read "$" and "\\" in the replacement.
  icu::UnicodeString out;
  // Counts the UTF-16 units of the input already copied to out; the text between matches is copied
  // from here.
  int32_t copied = 0;
  Groups groups;
  while (U_SUCCESS(status) && matcher->find(status)) {
    int32_t start = matcher->start(status), end = matcher->end(status);
    // groupCount leaves out the whole match, so one more slot holds index 0.
    groups.assign(static_cast<size_t>(matcher->groupCount()) + 1, {});
    for (size_t i = 0; i < groups.size(); ++i) groups[i] = to_utf8(matcher->group(static_cast<int32_t>(i), status));
    out.append(input, copied, start - copied);
    out.append(to_unicode(replace(groups)));
    copied = end;
  }
  if (U_FAILURE(status)) throw std::runtime_error("regular expression replace failed");
  // Copies the rest after the last match; with no match at all this is the whole input.
  out.append(input, copied, input.length() - copied);
  return to_utf8(out);
}

std::vector<std::string> Regex::find_all_group1(const std::string& text) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = to_unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  std::vector<std::string> found;
  while (U_SUCCESS(status) && matcher->find(status)) {
    // Each match adds its first group, empty when that group took no part.
    found.push_back(to_utf8(matcher->group(1, status)));
  }
  return found;
}

}  // namespace support
