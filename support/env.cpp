/*
 * Reads and writes the process environment through the EnvReader and EnvWriter seams, and checks a
 * variable's number against a strict grammar before converting it. parse_env_float first scans the
 * stripped text by hand for an optional sign, digits, an optional point and an optional exponent,
 * so anything from_chars or strtod would accept beyond that grammar is refused. Only then does it
 * convert, with strtod used solely to turn an out-of-range value into infinity or zero.
 */
#include "support/env.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "support/text.h"

namespace support {

std::optional<std::string> env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

EnvReader process_env_reader() { return env_value; }

EnvWriter EnvWriter::process() {
  return {process_env_reader(),
          [](const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); },
          [](const std::string& name) { ::unsetenv(name.c_str()); }};
}

std::optional<double> parse_env_float(const std::string& text) {
  std::string s = support::text::strip(text);
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t whole = digits();
  size_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = digits();
  }
  // A lone sign or point such as "+" or "." has no digits and is refused, while ".5" and "5." both
  // pass.
  if (whole + fraction == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars takes no leading "+" and ignores the locale.
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  double value = 0;
  auto [end, error] = std::from_chars(begin, s.data() + s.size(), value);
  if (error == std::errc::result_out_of_range) {
    return std::strtod(s.c_str(), nullptr);  // overflow to infinity, underflow to zero
  }
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace support
