// When a phrase continues a line instead of starting one: a line is unfinished while its last
// phrase was cut at the length limit or its text does not end a sentence, and a phrase may
// join it on the same input within a short pause, as long as the joined line stays short.
//
//   auto hang = hanging_speaker(last_line, inp.idx, t0, wall_start, cfg);  // a voice that may go on
//   bool join = continues_line(prev, inp.idx, t0, cfg) && join_fits(prev->t, t1, cfg);
//   Samples both = joined_audio(*prev->audio, phrase);
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "vorlang/config/line.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/phrase_cutter.h"

namespace vorlang::live {

bool line_unfinished(const LineData& line);

// The speaker of the latest line when that line is unfinished and ended at most merge_gap_s
// before the phrase began; else none. On the same input the pause is measured on the
// recording (`t0`); across inputs, whose recordings drift apart, in wall-clock time
// (`start_wall`, against the line's heard_at; 0 when unknown).
std::optional<int> hanging_speaker(const std::optional<LineData>& last_line, int input_idx, double t0,
                                   double start_wall, const LiveConfig& cfg);

// The speaker's latest line is unfinished, on the same input, and ended at most merge_gap_s
// before `t0`.
bool continues_line(const std::optional<LineData>& prev, int input_idx, double t0, const LiveConfig& cfg);

// The joined line, from its start to the new phrase's end `t1`, spans at most merge_max_s.
bool join_fits(double line_t, double t1, const LiveConfig& cfg);

// The line's audio, 0.15 s of silence, then the new phrase.
Samples joined_audio(const std::vector<float>& line_audio, std::span<const int16_t> phrase);

// A line keeps its audio as floats on the 16-bit scale, so that a join gives back the very samples.
std::shared_ptr<const std::vector<float>> line_audio(std::span<const int16_t> samples);

}  // namespace vorlang::live
