// The audio loops, one per input: each meters its input's blocks, decides speech, keeps the
// input's histories, records into the running call (starting one when the page asked for it,
// rolling it over when it grows too long) and cuts phrases into work items for the worker;
// it reopens a silent input and, at the end of a replay, waits for the work under way and
// stops the pipeline.
//
//   AudioLoops loops(host, cfg, clock, heard_in, control, inputs, calls, worker, drain);
//   inputs.start([&](const std::shared_ptr<Input>& inp) { loops.serve(inp); });
//   loops.loop(replay_input);               // a replay: returns at its end
//
// Thread rules: each input's loop runs on one thread (its input's, or the replay's); loops of
// different inputs run side by side. The only state shared between them is the phrase counter,
// an atomic; everything else a loop keeps is its own (see the lock order in lock_order.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "support/clock.h"
#include "vorlang/audio/input.h"
#include "vorlang/live/calls.h"
#include "vorlang/live/echo_guard.h"
#include "vorlang/live/inputs.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/live_host.h"
#include "vorlang/live/pipeline_control.h"
#include "vorlang/live/watchdog.h"
#include "vorlang/live/work_item.h"
#include "vorlang/live/worker.h"

namespace vorlang::live {

class AudioLoops {
 public:
  // `drain`: waits until the work under way is done (the end of a replay).
  AudioLoops(LiveHost& host, const LiveConfig& cfg, std::shared_ptr<support::Clock> clock, HeardIn heard_in,
             PipelineControl& control, InputSet& inputs, CallKeeper& calls, PhraseWorker& worker,
             std::function<void()> drain);

  // Opens the input (retrying while it fails) and runs its loop until the input or the
  // pipeline stops; an error outside a block's own guard restarts the loop after mic_retry_s.
  void serve(const std::shared_ptr<Input>& inp);
  // The loop of an opened input, until the input or the pipeline stops or its stream ends.
  void loop(const std::shared_ptr<Input>& inp);

 private:
  struct LoopState;

  void open_input(Input& inp);
  void block(const std::shared_ptr<Input>& inp, LoopState& st, Block raw, std::optional<double> captured);
  void dispatch(WorkKind kind, const std::shared_ptr<Input>& inp, int64_t seq, const LoopState& st,
                const std::shared_ptr<Call>& call, bool cut);
  void record(Call& call, const Input& inp, std::span<const int16_t> block);

  LiveHost& host_;
  const LiveConfig cfg_;
  const std::shared_ptr<support::Clock> clock_;
  const EchoGuard echo_;
  PipelineControl& control_;
  InputSet& inputs_;
  CallKeeper& calls_;
  PhraseWorker& worker_;
  const std::function<void()> drain_;
  Watchdog watchdog_;
  std::atomic<int64_t> seq_{0};
};

}  // namespace vorlang::live
