/*
 * Each accessor holds the line's mutex for its whole body, so readers always get a consistent
 * copy; line_event turns one such copy into the pages' row.
 */
#include "vorlang/config/line.h"

#include "vorlang/config/helpers.h"

namespace vorlang {

Line::Line(int64_t seq, double t, double end, int speaker, std::string lang, std::string text) {
  data_.seq = seq;
  data_.t = t;
  data_.end = end;
  data_.speaker = speaker;
  data_.lang = std::move(lang);
  data_.text = std::move(text);
}

LineData Line::snapshot() const {
  std::lock_guard guard(lock_);
  return data_;
}

void Line::update(const std::function<void(LineData&)>& change) {
  std::lock_guard guard(lock_);
  change(data_);
}

// The version test and the change run under one hold of the lock, so no other update can land
// between them.
bool Line::update_if_version(int version, const std::function<void(LineData&)>& change) {
  std::lock_guard guard(lock_);
  if (data_.version != version) return false;
  change(data_);
  return true;
}

int64_t Line::seq() const {
  std::lock_guard guard(lock_);
  return data_.seq;
}

int Line::version() const {
  std::lock_guard guard(lock_);
  return data_.version;
}

// t goes out through hms, so 3725.9 seconds reads "01:02:05"; end, parts, audio and version are
// not sent.
support::Json line_event(const LineData& line) {
  return {{"type", "line"},
          {"seq", line.seq},
          {"speaker", line.speaker},
          {"lang", line.lang},
          {"text", line.text},
          {"t", hms(line.t)},
          {"translation", line.translation},
          {"target", line.target},
          {"terms", line.terms},
          {"error", line.error}};
}

}  // namespace vorlang
