// Reading the numbers of a test-source setting such as "10:5".
#pragma once

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/env.h"

namespace vorlang {

// One finite number written as text (blanks around it allowed); throws std::invalid_argument.
inline double parse_number(const std::string& text, const std::string& what) {
  const std::optional<double> value = support::parse_env_float(text);
  if (!value || !std::isfinite(*value)) {
    throw std::invalid_argument("could not convert string to float: '" + text + "' in " + what);
  }
  return *value;
}

// Every part of `text` split at ':' as a number.
inline std::vector<double> parse_numbers(const std::string& text, const std::string& what) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    numbers.push_back(parse_number(text.substr(start, colon - start), what));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return numbers;
}

// A stall setting "start:length": none when empty or unset. Fewer than two numbers, or a
// negative number, is refused here rather than failing later inside the feeder thread.
inline std::optional<std::pair<double, double>> parse_stall(const std::optional<std::string>& value, const char* name) {
  if (!value || value->empty()) return std::nullopt;
  const std::vector<double> numbers = parse_numbers(*value, name);
  if (numbers.size() < 2 || numbers[0] < 0 || numbers[1] < 0) {
    throw std::invalid_argument(std::string(name) + " must be two numbers start:length (seconds), got '" + *value + "'");
  }
  return std::make_pair(numbers[0], numbers[1]);
}

}  // namespace vorlang
