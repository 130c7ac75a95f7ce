#include "vorlang/config/helpers.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include "vorlang/config/module.h"
#include "vorlang/config/tables.h"

namespace vorlang {
namespace {

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::string hms_whole(int64_t n) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(floor_div(n, 3600)),
                static_cast<long long>(floor_div(floor_mod(n, 3600), 60)), static_cast<long long>(floor_mod(n, 60)));
  return buffer;
}

std::string hms(double seconds) {
  // Not-a-number and values beyond the integer range have no time; keep the result defined.
  if (std::isnan(seconds)) return hms_whole(0);
  constexpr double limit = 9.0e18;
  if (seconds > limit) seconds = limit;
  if (seconds < -limit) seconds = -limit;
  return hms_whole(static_cast<int64_t>(std::trunc(seconds)));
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

std::filesystem::path model(const std::string& name) {
  const Module& m = module();
  return model(name, m.USER_MODELS, m.MODELS);
}

}  // namespace vorlang
