// The hand-over record between the audio loops, which cut phrases, and the one phrase worker,
// which recognises them; made from a phrase by trimming its closing pause.
//
//   WorkItem item = make_work_item(WorkKind::final, inp, seq, phrase, decimated, t0, dur, call, cut,
//                                  clock->now(), cfg);
//   worker.queue(std::move(item));             // the PhraseWorker, from any audio loop
//
// (The lines above are compiled with the build: vorlang/engine/tests/usage_lines.cpp.)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "vorlang/audio/input.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/phrase_cutter.h"
#include "vorlang/recordings/call.h"

namespace vorlang::live {

enum class WorkKind { partial, final };

struct WorkItem {
  WorkKind kind = WorkKind::final;
  std::shared_ptr<Input> inp;
  int64_t seq = 0;
  Samples a16;               // from the first block to tail_keep_s after the last speech
  std::optional<double> hf;  // high-frequency share of voiced 48 kHz audio (final, near inputs)
  double t0 = 0.0;           // seconds within the input's recording
  double t1 = 0.0;           // t0 + the whole phrase's length
  std::shared_ptr<Call> call;
  bool cut = false;
  double wall = 0.0;  // when it was queued
};

// `seq`: the phrase's number; `decimated`: the blocks' raw samples are 48 kHz audio.
WorkItem make_work_item(WorkKind kind, const std::shared_ptr<Input>& inp, int64_t seq, const Phrase& phrase,
                        bool decimated,
                        double t0, double dur, std::shared_ptr<Call> call, bool cut, double wall,
                        const LiveConfig& cfg);

}  // namespace vorlang::live
