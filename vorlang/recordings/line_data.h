// Stand-in for the shared line record until vorlang/config/line.h is on this branch: the
// plain, copyable value of one transcript line, as a snapshot taken under the line's lock.
// Field names and meaning follow the shared record; swap this header for the real one.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlang {

// A glossary term that belongs to a line: the word as said, its short meaning, a remark.
struct Term {
  std::string es;
  std::string en;
  std::optional<std::string> note;
};

struct LineData {
  int64_t seq = 0;
  double t = 0.0;
  double end = 0.0;
  int speaker = 0;
  std::string lang;
  std::string text;
  std::string translation;
  std::vector<Term> terms;
  std::vector<int64_t> parts;
  int version = 0;
  std::string error;
  std::optional<std::vector<int16_t>> audio;
  bool cut = false;
  double heard_at = 0.0;
  int shown_version = -1;
  int spoken_version = -1;
  int mic = 0;
  std::string target;
  std::map<std::string, std::string> translations;
};

// Seconds as "hh:mm:ss": truncated to whole seconds, hours not wrapped.
inline std::string hms(double s) {
  auto total = static_cast<int64_t>(std::trunc(s));
  int64_t h = total / 3600, m = total % 3600 / 60, sec = total % 60;
  char out[32];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                static_cast<long long>(sec));
  return out;
}

}  // namespace vorlang
