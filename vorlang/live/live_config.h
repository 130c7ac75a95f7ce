// Every number the live pipeline decides by, in one record: tests shrink the waits and the
// call length (a call rollover without hours of audio) and keep the rest.
//
//   LiveConfig cfg;                 // the product's values
//   cfg.max_call_samples = 48000;   // a test: roll the call over after one second at 48 kHz
//   PhraseCutter cutter(cfg);
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorlang/config/constants.h"
#include "vorlang/config/values.h"

namespace vorlang::live {

struct LiveConfig {
  // Phrase cutting.
  double block_s = BLOCK_S;
  double preroll_s = PREROLL_S;
  double end_silence_s = END_SILENCE_S;
  double max_phrase_s = MAX_PHRASE_S;
  double min_speech_s = MIN_SPEECH_S;
  double partial_first_s = PARTIAL_FIRST_S;
  double partial_every_s = PARTIAL_EVERY_S;
  double tail_keep_s = TAIL_KEEP_S;
  // Speech decision against an adaptive noise floor (16-bit sample units).
  double noise_start = 200.0;
  double noise_factor = 2.8;
  double speech_floor = 250.0;
  double noise_adapt = 0.03;
  // Metering.
  double level_every_s = 0.1;
  double level_full = 4000.0;
  // Calls.
  int64_t max_call_samples = MAX_CALL_SAMPLES;
  // A call the page asked for starts at the next block of audio; one that no audio has started
  // in this long is dropped, so that a microphone coming back much later records nobody unasked.
  double call_wait_s = 60.0;
  // Merging a phrase into its speaker's unfinished line.
  double merge_gap_s = MERGE_GAP_S;
  double merge_max_s = MERGE_MAX_S;
  // Echo and cross-talk.
  double echo_heard = ECHO_HEARD;
  double far_wait_s = 1.5;
  double far_poll_s = 0.05;
  double far_margin_s = 0.3;
  // Speech of translated lines, and recognising it when computer audio brings it back.
  double speak_settle_s = SPEAK_SETTLE_S;
  double said_window_s = 30.0;
  double said_share = 0.7;
  std::size_t said_min_words = 3;
  std::size_t spoken_keep = 20;
  std::size_t lags_keep = 12;
  // A live phrase that waited longer than this for recognition is skipped: a machine that
  // cannot keep up catches up again, instead of falling ever further behind while the waiting
  // phrases' audio piles up in memory.
  double max_behind_s = 120.0;
  // Waits of the threads.
  double frame_wait_s = 0.25;
  double mic_timeout_s = MIC_TIMEOUT_S;
  double mic_retry_s = MIC_RETRY_S;
  double open_retry_s = 3.0;
  double rebuild_poll_s = 0.5;
  double join_timeout_s = 2.0;
  double drain_poll_s = 0.1;

  std::size_t preroll_blocks() const { return static_cast<std::size_t>(preroll_s / block_s); }
  std::size_t tail_keep_blocks() const { return static_cast<std::size_t>(tail_keep_s / block_s); }
};

}  // namespace vorlang::live
