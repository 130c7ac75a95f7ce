/*
 * Small text helpers for the recordings code; all are pure functions except the two clock helpers,
 * which depend on the local time zone. Line ends are unified before lines_of splits at "\n", and
 * one_line flattens a field onto a single line. The file name helpers split a name at its last
 * dot, and stem_of is built on extension_of.
 */
#include "vorlang/recordings/text_utils.h"

#include <unicode/utf8.h>

#include <cmath>
#include <ctime>

#include "support/calendar.h"
#include "support/utf8.h"

namespace vorlang::recordings_internal {

std::string unify_line_ends(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      // A "\r\n" pair is consumed as one unit, so "a\r\nb" gives "a\nb" and not "a\n\nb", while
      // "a\r\rb" gives two line feeds.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one code point, or past an ill-formed sequence with c negative. Such
    // bytes are not breaks and are copied as they are.
    U8_NEXT(s.data(), i, n, c);
    bool breaks = (c >= 0 && c < 0x20) || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (breaks) out.push_back(' ');
    else out.append(s.data() + start, static_cast<size_t>(i - start));
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A trailing "\n" adds no empty last line: "a\nb\n" gives two lines, and "" gives none.
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string local_time_text(double epoch_seconds, const char* format) {
  auto t = static_cast<std::time_t>(std::floor(epoch_seconds));
  const std::tm local = support::local_time(t);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

std::optional<double> parse_local_stamp(std::string_view stamp) {
  // YYYY-MM-DD-HHMMSS
  if (stamp.size() != 17 || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t len) -> std::optional<int> {
    auto part = stamp.substr(at, len);
    if (!is_ascii_digits(part)) return std::nullopt;
    int v = 0;
    for (char c : part) v = v * 10 + (c - '0');
    return v;
  };
  auto year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(13, 2),
       second = num(15, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 61) return std::nullopt;
  static const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  // February gets 29 days in a leap year: 2000 is leap (divisible by 400), 1900 is not.
  int limit = days_in[*month - 1] + (*month == 2 && leap ? 1 : 0);
  if (*day > limit || *year < 1) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // -1 lets mktime decide whether daylight saving applied at that local time.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(t);
}

std::string extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  // No dot, a leading dot or a trailing dot gives no extension: ".env" and "a." have none, and
  // "a.b.wav" has ".wav".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return std::string(name.substr(dot));
}

std::string stem_of(std::string_view name) {
  auto ext = extension_of(name);
  return std::string(name.substr(0, name.size() - ext.size()));
}

bool page_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || !support::utf8::valid(name)) return false;
  // A byte-wise check is enough here, because every byte of a multi-byte UTF-8 sequence is 0x80 or
  // above and so cannot match these.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

}  // namespace vorlang::recordings_internal
