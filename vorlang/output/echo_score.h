// How much of a phrase from a room microphone was the far party heard through the speakers:
// the share of its loud half-second pieces whose waveform (first-differenced) correlates with
// the far input's audio of the same moment at the best common alignment.
//
//   double score = heard_in(phrase, phrase_start, far_recent);  // a list copy of the far input's recent
//   if (score >= ECHO_HEARD) drop(phrase);
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vorlang/config/frame_queue.h"
#include "vorlang/config/values.h"

namespace vorlang {

// ECHO_HALF, the least normalised correlation for a piece to count as heard, and ECHO_HEARD,
// the score at which the pipeline drops a phrase, are the application's values.

// `mic`: the phrase at 16000 Hz; `start`: the time stamp of its first block; `far`: (time
// stamp, 16000 Hz block) pairs, oldest first, on the same clock. Returns 0.0 ... 1.0; 0.0
// whenever no comparison is possible.
double heard_in(std::span<const int16_t> mic, double start, const std::vector<std::pair<double, Block>>& far);

}  // namespace vorlang
