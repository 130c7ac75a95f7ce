/*
 * Decides from a line's data whether a new phrase continues it, and builds the joined audio.
 */
#include "vorlang/live/merging.h"

#include <cmath>

#include "vorlang/config/constants.h"
#include "vorlang/recognition/text_rules.h"

namespace vorlang::live {

bool line_unfinished(const LineData& line) { return line.cut || !recognition::ends_sentence(line.text); }

std::optional<int> hanging_speaker(const std::optional<LineData>& last_line, int input_idx, double t0,
                                   double start_wall, const LiveConfig& cfg) {
  if (!last_line || !line_unfinished(*last_line)) return std::nullopt;
  // Wall-clock time is used only across inputs and when both times are non-zero, else recording
  // times; e.g. merge_gap_s 0.5, line end 10.0, t0 10.4: pause 0.4, speaker returned.
  const bool on_wall = last_line->mic != input_idx && start_wall != 0.0 && last_line->heard_at != 0.0;
  const double pause = on_wall ? start_wall - last_line->heard_at : t0 - last_line->end;
  if (pause <= cfg.merge_gap_s) return last_line->speaker;
  return std::nullopt;
}

bool continues_line(const std::optional<LineData>& prev, int input_idx, double t0, const LiveConfig& cfg) {
  // Unlike hanging_speaker, a phrase from another input never continues the line, whatever the
  // pause.
  return prev && prev->mic == input_idx && line_unfinished(*prev) && t0 - prev->end <= cfg.merge_gap_s;
}

bool join_fits(double line_t, double t1, const LiveConfig& cfg) { return t1 - line_t <= cfg.merge_max_s; }

Samples joined_audio(const std::vector<float>& line_audio, std::span<const int16_t> phrase) {
  Samples both;
  // The silence between the two parts is RATE * 0.15 zero samples.
  const auto gap = static_cast<std::size_t>(RATE * 0.15);
  both.reserve(line_audio.size() + gap + phrase.size());
  // Line audio is rounded back to 16-bit samples, giving back the samples line_audio stored.
  for (float v : line_audio) both.push_back(static_cast<int16_t>(std::lrint(v)));
  both.insert(both.end(), gap, 0);
  both.insert(both.end(), phrase.begin(), phrase.end());
  return both;
}

std::shared_ptr<const std::vector<float>> line_audio(std::span<const int16_t> samples) {
  return std::make_shared<const std::vector<float>>(samples.begin(), samples.end());
}

}  // namespace vorlang::live
