/*
 * Builds the pipeline's parts and runs either the live main loop or a replay. The live loop starts
 * the worker and the inputs, then keeps expiring unstarted call requests and watching for rebuild
 * requests, ending any running call and reopening every input on a rebuild. A replay makes its
 * file the single input, starts a call and runs that input's loop on the caller's thread. Shutdown
 * stops the worker before the translation pool and the speech timers.
 */
#include "vorlang/live/live_pipeline.h"

#include <limits>
#include <string>
#include <vector>

#include "support/log.h"
#include "vorlang/audio/replay_source.h"
#include "vorlang/recordings/transcript.h"

namespace vorlang::live {

namespace {

std::shared_ptr<support::Clock> clock_or_system(std::shared_ptr<support::Clock> clock) {
  return clock ? std::move(clock) : support::system_clock();
}

}  // namespace

// Members are built in declaration order, and worker_ comes after delivery_, which reaches it only
// through the status callback.
LivePipeline::LivePipeline(LiveHost& host, PipelineOptions options)
    : cfg_(options.cfg),
      clock_(clock_or_system(options.clock)),
      host_(host),
      inputs_(host, cfg_),
      calls_(host, inputs_, lines_, clock_, std::move(options.make_call)),
      speech_(host, cfg_, clock_, lines_, calls_, std::move(options.voice_test)),
      delivery_(host, cfg_, clock_, lines_, calls_, speech_, [this] { worker_.report_status(); },
                options.pool_threads),
      worker_(host, cfg_, clock_, lines_, calls_, delivery_, speech_),
      loops_(host, cfg_, clock_, std::move(options.heard_in), control_, inputs_, calls_, worker_,
             [this] { drain(std::numeric_limits<double>::infinity()); }) {}

LivePipeline::~LivePipeline() { shutdown(); }

void LivePipeline::shutdown() {
  worker_.stop();
  delivery_.finish();
  speech_.finish();
}

// An infinite timeout makes `end` infinite, so only an empty worker queue and no pending delivery
// end the wait.
void LivePipeline::drain(double timeout) {
  const double end = clock_->now() + timeout;
  for (;;) {
    if (worker_.unfinished() == 0 && delivery_.pending() == 0) return;
    if (!(clock_->now() < end)) return;
    clock_->sleep(cfg_.drain_poll_s);
  }
}

void LivePipeline::run(const std::optional<std::filesystem::path>& replay) {
  worker_.start();
  // A replay returns before any input set starts, so stop and rebuild requests are not polled
  // while it runs.
  if (replay) return run_replay(*replay);
  const auto serve = [this](const std::shared_ptr<Input>& inp) { loops_.serve(inp); };
  inputs_.start(serve);
  while (!control_.stop_requested()) {
    calls_.expire(cfg_.call_wait_s);
    // Without a rebuild the loop goes round to the stop check and call expiry again.
    if (!control_.take_rebuild(cfg_.rebuild_poll_s)) continue;
    support::log::info("microphones changed; reopening them");
    // A running call is ended before its inputs stop and reopen with the new layout.
    if (calls_.current()) calls_.end();
    inputs_.stop();
    inputs_.start(serve);
  }
  inputs_.stop();
}

void LivePipeline::run_replay(const std::filesystem::path& file) {
  calls_.set_source(file);
  auto source = std::make_shared<ReplaySource>(file.string());
  const bool far = computer_audio_recording(file);
  const support::Json speakers = host_.settings().value("speakers", support::Json::array());
  std::vector<int> phone, all;
  // Indices whose "where" is "phone" go to `phone`; every index goes to `all`, e.g. [room, phone,
  // phone] gives phone {1, 2} and all {0, 1, 2}.
  for (int i = 0; i < static_cast<int>(speakers.size()); ++i) {
    all.push_back(i);
    if (speakers[static_cast<std::size_t>(i)].value("where", std::string()) == "phone") phone.push_back(i);
  }
  if (far) support::log::info("replaying computer audio: heard as the people on the phone");
  // A computer-audio file counts as a far input over the phone speakers only when there are any;
  // otherwise it is a plain input over all speakers.
  const bool far_input = far && !phone.empty();
  auto inp = std::make_shared<Input>(0, source, std::nullopt, far_input ? phone : all, far_input);
  inp->set_label(source->name());
  source->open();
  inp->opened = true;
  inputs_.install({inp});
  // The call starts before the loop, and the loop's return at the file's end ends the replay.
  calls_.start();
  loops_.loop(inp);
}

}  // namespace vorlang::live
