/*
 * Looks up values in a parsed request. Header names are compared by ASCII case folding over the
 * headers in the order sent. A query value is found by splitting the target after its first "?"
 * into "&"-separated pairs and form-decoding each key and value.
 */
#include "support/http/request.h"

#include <algorithm>

#include "support/text.h"

namespace support::http {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Only A to Z are folded; every other byte, UTF-8 included, must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

namespace {

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && support::text::hex_digit(text[i + 1]) >= 0 &&
               support::text::hex_digit(text[i + 2]) >= 0) {
      // Two hex digits form one byte: "%2F" gives 2*16+15 = 47, a slash.
      out.push_back(
          static_cast<char>(support::text::hex_digit(text[i + 1]) * 16 + support::text::hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The rest of the query is taken before the pair is checked, so a skipped pair still moves the
    // loop on.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t equals = pair.find('=');
    // A key with an empty value is skipped, so "?a=&a=2" yields "2" for "a".
    if (equals == std::string_view::npos || equals + 1 == pair.size()) continue;
    if (form_decode(pair.substr(0, equals)) == key) return form_decode(pair.substr(equals + 1));
  }
  return std::nullopt;
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equal_ignoring_case(key, name)) return value;
  return std::nullopt;
}

}  // namespace support::http
