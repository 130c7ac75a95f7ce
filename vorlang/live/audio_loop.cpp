#include "vorlang/live/audio_loop.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/log.h"
#include "vorlang/audio/dsp/decimator.h"
#include "vorlang/config/helpers.h"
#include "vorlang/live/phrase_cutter.h"
#include "vorlang/live/phrase_drops.h"

namespace vorlang::live {

namespace {

// "Recording stopped: No space left on device (call-2025-01-02-030405.wav). ..."
std::string recording_stopped_text(const std::exception& e) {
  std::string why = e.what();
  if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    why = fs_error->code().message();
    if (!fs_error->path1().empty()) why += " (" + fs_error->path1().filename().string() + ")";
  } else if (const auto* system_error = dynamic_cast<const std::system_error*>(&e)) {
    why = system_error->code().message();
  }
  return "Recording stopped: " + why +
         ". The interpretation goes on; up to a minute of audio waits in case the disk gets room again.";
}

}  // namespace

struct AudioLoops::LoopState {
  explicit LoopState(const LiveConfig& cfg) : gate(cfg), cutter(cfg) {}
  std::unique_ptr<Decimator> dec;
  SpeechGate gate;
  PhraseCutter cutter;
  double t0 = 0.0;
  double last_frame = 0.0;
  double last_try = 0.0;
  double level_peak = 0.0;
  double level_at = 0.0;
  std::shared_ptr<Call> seen_call;
};

AudioLoops::AudioLoops(LiveHost& host, const LiveConfig& cfg, std::shared_ptr<support::Clock> clock, HeardIn heard_in,
                       PipelineControl& control, InputSet& inputs, CallKeeper& calls, PhraseWorker& worker,
                       std::function<void()> drain)
    : host_(host),
      cfg_(cfg),
      clock_(std::move(clock)),
      echo_(cfg, clock_, std::move(heard_in)),
      control_(control),
      inputs_(inputs),
      calls_(calls),
      worker_(worker),
      drain_(std::move(drain)),
      watchdog_(cfg, clock_, host, calls) {}

void AudioLoops::open_input(Input& inp) {
  while (!control_.stop_requested() && !inp.stop.is_set()) {
    try {
      inp.rate = inp.source->open();
      inp.opened = true;
      inp.set_problem("");
      host_.send_status();
      return;
    } catch (const std::exception& e) {
      if (inp.problem() != e.what()) support::log::warning("%s", std::string(e.what()));
      inp.set_problem(e.what());
      host_.send_status();
      inp.source->reset();
      inp.stop.wait(cfg_.open_retry_s);
    }
  }
}

// Each input opens on its own thread, so that one microphone that keeps failing holds up
// neither the other inputs nor a call start.
void AudioLoops::serve(const std::shared_ptr<Input>& inp) {
  open_input(*inp);
  inp->set_label(inp->source->name());
  host_.send_settings();
  // An error outside the loop's per-block guard must not silence the input for good.
  while (!control_.stop_requested() && !inp->stop.is_set()) {
    try {
      loop(inp);
      return;
    } catch (const std::exception& e) {
      support::log::exception("audio loop (%s) stopped", inp->label());
      inp->set_problem(inp->label() + " stopped: " + e.what());
      host_.send_status();
      calls_.audio_stopped();
      inp->stop.wait(cfg_.mic_retry_s);
    }
  }
}

void AudioLoops::loop(const std::shared_ptr<Input>& inp) {
  const bool replay = inp->source->kind() == "replay";
  LoopState st(cfg_);
  if (inp->rate == MIC_RATE) st.dec = std::make_unique<Decimator>();
  st.last_frame = st.last_try = clock_->now();
  while (!control_.stop_requested() && !inp->stop.is_set()) {
    std::optional<FrameItem> item = inp->frames->get(std::chrono::duration<double>(cfg_.frame_wait_s));
    if (!item) {
      if (replay) continue;
      st.last_try = watchdog_.check(*inp, st.last_frame, st.last_try);
      const bool wide = inp->rate == MIC_RATE;
      if (wide != (st.dec != nullptr)) {
        st.dec = wide ? std::make_unique<Decimator>() : nullptr;
        // Blocks at the old rate must not reach a recording at the new one.
        inp->take_ring();
        drop_live(host_.bus(), *inp);
        st.cutter.clear();
      }
      continue;
    }
    if (std::holds_alternative<EndOfStream>(*item)) {
      drain_();
      support::log::info("replay done");
      control_.request_stop();
      return;
    }
    std::optional<double> captured;
    Block raw;
    if (auto* timed = std::get_if<TimedBlock>(&*item)) {
      raw = std::move(timed->block);
      captured = timed->time;
    } else {
      raw = std::move(std::get<Block>(*item));
      // A bare live block was captured before the blocks still queued behind it: after a
      // stall its time is not the moment the loop got round to it.
      const std::size_t behind = inp->frames->size();
      if (!replay && behind > 0) captured = clock_->now() - static_cast<double>(behind) * cfg_.block_s;
    }
    try {
      block(inp, st, std::move(raw), captured);
    } catch (...) {
      support::log::exception("audio loop (%s)", inp->label());
      drop_live(host_.bus(), *inp);
      st.cutter.abandon();
    }
  }
}

void AudioLoops::block(const std::shared_ptr<Input>& inp, LoopState& st, Block raw_block,
                       std::optional<double> captured) {
  st.last_frame = clock_->now();
  const double at = captured && *captured != 0.0 ? *captured : st.last_frame;
  if (!inp->problem().empty()) {
    inp->set_problem("");
    host_.send_status();
  }
  auto raw = std::make_shared<const Samples>(std::move(raw_block));
  auto f = st.dec ? std::make_shared<const Samples>((*st.dec)(std::span<const int16_t>(*raw))) : raw;
  const double rms = block_rms(*f);
  st.level_peak = std::max(st.level_peak, rms);
  if (st.last_frame - st.level_at >= cfg_.level_every_s) {
    host_.bus().send({{"type", "level"}, {"mic", inp->idx}, {"v", std::min(st.level_peak / cfg_.level_full, 1.0)}});
    st.level_peak = 0.0;
    st.level_at = st.last_frame;
  }
  const bool speaking = st.gate.decide(rms);
  inp->add_activity(at, speaking);
  if (inp->far) inp->add_recent(at, *f);

  std::shared_ptr<Call> call = calls_.current();
  if (!call) {
    st.seen_call.reset();
    drop_live(host_.bus(), *inp);  // a phrase that opened as its call ended
    inp->add_ring(*raw, *f, speaking);
    if (!calls_.requested()) return;
    // The start empties the rings: this input's recent audio opens the call's first phrase.
    std::vector<RingEntry> ring = inp->ring();
    call = calls_.start_requested();
    if (!call) return;  // another loop started it, or the page withdrew it
    st.seen_call = call;
    Phrase preroll;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i)
      preroll.push_back({std::make_shared<const Samples>(std::move(ring[i].block16k)),
                         std::make_shared<const Samples>(std::move(ring[i].raw)), ring[i].speaking, st.last_frame});
    st.cutter.seed_preroll(preroll);
  } else if (call != st.seen_call) {
    st.seen_call = call;
    drop_live(host_.bus(), *inp);
    st.cutter.clear();
    // Blocks this loop put in the ring after the call took it belong before this one.
    for (const RingEntry& e : inp->take_ring()) record(*call, *inp, e.raw);
    record(*call, *inp, *raw);
  } else {
    record(*call, *inp, *raw);
    if (call->samples(inp->idx) >= cfg_.max_call_samples) {
      calls_.end();
      calls_.start();
      st.cutter.abandon();
      return;
    }
  }

  if (host_.paused() || host_.phase() != "ready") {
    if (st.cutter.under_way()) drop_live(host_.bus(), *inp);
    st.cutter.abandon();
    return;
  }
  // The recogniser is looked up only when a partial is due, not for every block.
  const CutStep step = st.cutter.add({f, raw, speaking, at}, [&] {
    if (worker_.behind() != 0) return false;
    auto ear = host_.ear();
    return ear && ear->partials();
  });
  switch (step) {
    case CutStep::opened: {
      const double length = static_cast<double>(st.cutter.phrase().size()) * cfg_.block_s;
      st.t0 = std::max(0.0, call->seconds(inp->idx) - length);
      const int64_t seq = ++seq_;
      host_.bus().send({{"type", "pending"}, {"seq", seq}, {"t", hms(st.t0)}});
      inp->live_seq = seq;
      break;
    }
    case CutStep::partial:
      dispatch(WorkKind::partial, inp, inp->live_seq, st, call, false);
      break;
    case CutStep::ended:
      if (st.cutter.enough_speech() && !echo_.heard_elsewhere(*inp, st.cutter.phrase(), inputs_.current(), host_.outputs())) {
        // Taken in one step: a call end meanwhile has dropped the phrase already.
        if (const int64_t seq = inp->live_seq.exchange(0))
          dispatch(WorkKind::final, inp, seq, st, call, st.cutter.cut());
      } else {
        drop_live(host_.bus(), *inp);
      }
      st.cutter.finish();
      break;
    default:
      break;
  }
}

// A recording that cannot be written must never cost the interpretation: the block still goes
// on to the phrase cutter, the call keeps the unwritten audio and offers it again a second
// later, and the page hears once per call that recording stopped and why.
void AudioLoops::record(Call& call, const Input& inp, std::span<const int16_t> block) {
  try {
    call.write_audio(block, inp.idx);
  } catch (const std::exception& e) {
    if (!call.mark_audio_failed()) return;
    support::log::warning("recording stopped (%s): %s", inp.label(), std::string(e.what()));
    host_.bus().send({{"type", "note"}, {"text", recording_stopped_text(e)}});
  }
}

void AudioLoops::dispatch(WorkKind kind, const std::shared_ptr<Input>& inp, int64_t seq, const LoopState& st,
                          const std::shared_ptr<Call>& call, bool cut) {
  worker_.queue(make_work_item(kind, inp, seq, st.cutter.phrase(), st.dec != nullptr, st.t0, st.cutter.dur(), call,
                               cut, clock_->now(), cfg_));
  if (kind == WorkKind::final && worker_.behind() > 2) worker_.report_status();
}

}  // namespace vorlang::live
