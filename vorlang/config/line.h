// One line of a call's transcript, shared by the worker, translation, speech and request
// threads. Its fields live in a copyable LineData; Line guards them with its own lock.
// line_event() is the one builder of the pages' "line" event: live delivery and the snapshot a
// new page starts with send the same row.
//
//   auto line = std::make_shared<Line>(std::move(data));
//   line->update([](LineData& d) { d.translation = "Hello."; });
//   bus.send(line_event(line->snapshot()));
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "support/json.h"
#include "vorlang/config/device.h"

namespace vorlang {

struct LineData {
  int64_t seq = 0;         // number of the line's first phrase; key of its events
  double t = 0.0;          // seconds from the input's recording start to the line's start
  double end = 0.0;        // seconds to the end of its last phrase
  int speaker = 0;         // index into the call's speaker list
  std::string lang;        // language code of `text`
  std::string text;
  std::string translation;                               // into `target`
  support::Json terms = support::Json::array();          // glossary terms {"es", "en", "note"?}
  std::vector<int64_t> parts;                            // phrase numbers, in joining order
  int version = 0;                                       // raised by one per merged phrase
  std::string error;                                     // shown instead of a translation
  std::shared_ptr<const std::vector<float>> audio;       // 16 kHz samples; null when none
  bool cut = false;                                      // last phrase hit the length limit
  double heard_at = 0.0;                                 // wall-clock seconds; 0.0 for none
  int shown_version = -1;
  int spoken_version = -1;
  int mic = 0;                                           // index of the input that heard it
  std::string target;                                    // language code of `translation`
  support::Json translations = support::Json::object();  // language code -> text
};

class Line {
 public:
  explicit Line(LineData data) : data_(std::move(data)) {}
  Line(int64_t seq, double t, double end, int speaker, std::string lang, std::string text);
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // A consistent copy of every field.
  LineData snapshot() const;
  // Changes fields under the line's lock; `change` must not call back into this line.
  void update(const std::function<void(LineData&)>& change);
  // Applies `change` only while the line is still at `version`: late work for an older version
  // is dropped. Returns whether it was applied.
  bool update_if_version(int version, const std::function<void(LineData&)>& change);

  int64_t seq() const;
  int version() const;

 private:
  mutable std::mutex lock_;
  LineData data_;
};

using LinePtr = std::shared_ptr<Line>;

// The pages' "line" event for one version of a line.
support::Json line_event(const LineData& line);

}  // namespace vorlang
