#include "vorlang/config/helpers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include "vorlang/config/module.h"
#include "vorlang/config/tables.h"

namespace vorlang {
namespace {

// Adds one to a number in decimal digits.
void increment(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

// The whole number `digits` (decimal, negated when `negative`) as floored hours, minutes and
// seconds. Working on the digits keeps every value exact, the largest double's included.
std::string hms_of_digits(bool negative, std::string_view digits) {
  std::string hours;
  unsigned rest = 0;
  for (char digit : digits) {
    rest = rest * 10 + static_cast<unsigned>(digit - '0');
    if (!hours.empty() || rest >= 3600) hours += static_cast<char>('0' + rest / 3600);
    rest %= 3600;
  }
  if (hours.empty()) hours = "0";
  if (negative && rest != 0) {  // floored: one hour further down, the rest counted up from it
    increment(hours);
    rest = 3600 - rest;
  }
  if (negative && hours != "0") hours.insert(hours.begin(), '-');
  if (hours.size() < 2) hours.insert(hours.begin(), '0');
  char tail[8];
  std::snprintf(tail, sizeof tail, ":%02u:%02u", rest / 60, rest % 60);
  return hours + tail;
}

std::string hms_of_magnitude(bool negative, uint64_t magnitude) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, magnitude);
  return hms_of_digits(negative, std::string_view(digits, static_cast<size_t>(end - digits)));
}

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::string hms_whole(int64_t n) {
  // The magnitude in unsigned arithmetic: the lowest value has no positive twin.
  return hms_of_magnitude(n < 0, n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
}

std::string hms_whole(uint64_t n) { return hms_of_magnitude(false, n); }

std::string hms(double seconds) {
  // Not-a-number has no time, and the infinities stand for the largest values: keep them defined.
  if (std::isnan(seconds)) return hms_whole(int64_t{0});
  if (std::isinf(seconds)) seconds = std::copysign(std::numeric_limits<double>::max(), seconds);
  double whole = std::trunc(seconds);
  char digits[400];  // the largest double has 309 digits
  std::snprintf(digits, sizeof digits, "%.0f", std::fabs(whole));
  return hms_of_digits(whole < 0, digits);
}

std::string lang_name(const std::string& code) {
  const Language* language = find_language(code);
  return language ? std::string(language->name) : code;
}

std::string download_label(const std::string& filename) {
  std::string stem = filename.substr(0, filename.find('.'));
  if (stem.size() == 5 && is_lower_ascii(stem[0]) && is_lower_ascii(stem[1]) && stem[2] == '-' &&
      is_lower_ascii(stem[3]) && is_lower_ascii(stem[4])) {
    return "the " + lang_name(stem.substr(0, 2)) + " \u2192 " + lang_name(stem.substr(3, 2)) + " model";
  }
  if (stem == "parakeet") return "the Parakeet speech model";
  return stem;
}

std::filesystem::path model(const std::string& name, const std::filesystem::path& user_models,
                            const std::filesystem::path& models) {
  std::filesystem::path relative(name);
  if (name.empty() || relative.has_root_path() || relative.has_root_name()) {
    throw BadModelName("not a model name: " + name);
  }
  for (const auto& part : relative) {
    if (part == "..") throw BadModelName("not a model name: " + name);
  }
  for (const auto* base : {&user_models, &models}) {
    std::error_code error;
    std::filesystem::path candidate = *base / relative;
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return user_models / relative;
}

std::string setup_step(const std::string& options, platforms::Platform platform) {
  if (platform == platforms::Platform::windows) return "run SETUP.cmd (fetchery)";
  return options.empty() ? "run fetchery" : "run fetchery " + options;
}

std::filesystem::path model(const std::string& name) {
  const Module& m = module();
  return model(name, m.USER_MODELS, m.MODELS);
}

}  // namespace vorlang
