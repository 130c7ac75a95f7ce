// The live call pipeline: opens the inputs the speaker list asks for, runs one audio loop per
// input that meters, decides speech, records into the running call and cuts phrases, and one
// worker that recognises each phrase, finds its speaker, joins continuations and makes the
// transcript lines, which are translated, delivered to the pages and the call's transcript,
// and spoken on the outputs in other languages.
//
// LivePipeline makes the parts, joins them and runs the main loop; each part owns its state
// and its locks: PipelineControl (stop, rebuild), CallKeeper (the running call and the one asked for),
// InputSet (the inputs and their threads), AudioLoops (the loop of each input), PhraseWorker
// (the work queue and recognition), LineDelivery (translation, the pages, the transcript) and
// Speech (spoken translations, the voice test).
//
//   auto pipeline = std::make_shared<LivePipeline>(host);     // host: the engine
//   pipeline->run();                                          // blocks until a stop request
//   pipeline->run("/calls/old.wav");                          // a replay: returns at its end
//   pipeline->calls().request();                              // the page asks for a call
//   pipeline->delivery().set_speaker(12, 1);                  // the page corrects a line
//
// Thread rules: run() on one thread of the owner's; every part's functions from the threads
// its header names; shutdown() once nothing calls in any more.
//
// Locks: each part's locks have their row in the one lock order of the engine and the pipeline
// (lock_order.h), which debug and ThreadSanitizer builds check. No part calls the engine, the bus
// or another part while it holds a lock of its own, except while starting a call (row 3), while
// sending the "call" event (row 4) and the bus under the line table's shown-call gate (row 7).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "support/clock.h"
#include "vorlang/live/audio_loop.h"
#include "vorlang/live/calls.h"
#include "vorlang/live/delivery.h"
#include "vorlang/live/echo_guard.h"
#include "vorlang/live/inputs.h"
#include "vorlang/live/line_table.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/live_host.h"
#include "vorlang/live/pipeline_control.h"
#include "vorlang/live/speech.h"
#include "vorlang/live/voice_test.h"
#include "vorlang/live/worker.h"

namespace vorlang::live {

struct PipelineOptions {
  LiveConfig cfg;
  std::shared_ptr<support::Clock> clock = support::system_clock();
  // The echo score of a phrase against a far input's audio; empty scores 0.
  HeardIn heard_in;
  // Empty: a real Call.
  CallFactory make_call;
  std::size_t pool_threads = 4;
  // The voice test's voices and playback.
  VoiceTestHooks voice_test;
};

class LivePipeline {
 public:
  explicit LivePipeline(LiveHost& host, PipelineOptions options = {});
  ~LivePipeline();
  LivePipeline(const LivePipeline&) = delete;
  LivePipeline& operator=(const LivePipeline&) = delete;

  // The engine's main loop: runs the inputs until a stop request, reopening them all when the
  // layout changes. With `replay`, that file is the one input and the call: returns at its end.
  // Errors from building the inputs or from a call start of the replay leave it.
  void run(const std::optional<std::filesystem::path>& replay = std::nullopt);
  // Waits until every queued phrase is done and no translation is queued or running, at most
  // `timeout` seconds (may be infinite).
  void drain(double timeout);
  // Ends the worker, the translation pool and the speech timers (tests and a clean exit).
  void shutdown();

  PipelineControl& control() { return control_; }
  CallKeeper& calls() { return calls_; }
  InputSet& inputs() { return inputs_; }
  AudioLoops& loops() { return loops_; }
  PhraseWorker& worker() { return worker_; }
  const LineTable& lines() const { return lines_; }
  LineDelivery& delivery() { return delivery_; }
  Speech& speech() { return speech_; }

 private:
  void run_replay(const std::filesystem::path& file);

  const LiveConfig cfg_;
  const std::shared_ptr<support::Clock> clock_;
  LiveHost& host_;
  PipelineControl control_;
  LineTable lines_;
  InputSet inputs_;
  CallKeeper calls_;
  Speech speech_;
  LineDelivery delivery_;
  PhraseWorker worker_;
  AudioLoops loops_;
};

}  // namespace vorlang::live
