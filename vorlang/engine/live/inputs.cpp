// The engine's main loop and the life of the inputs: built from the settings, each opened and
// run on its own thread, all stopped and rebuilt when the layout changes.
#include <chrono>

#include "support/log.h"
#include "support/thread.h"
#include "vorlang/audio/replay_source.h"
#include "vorlang/engine/live/input_layout.h"
#include "vorlang/engine/live/live_pipeline.h"
#include "vorlang/recordings/transcript.h"

namespace vorlang::live {

std::vector<std::shared_ptr<Input>> LivePipeline::build_inputs() {
  const support::Json settings = host_.settings();
  const std::string loopback = settings.value("loopback", std::string());
  const std::string computer = !loopback.empty() && host_.computer_audio_usable() ? loopback : std::string();
  std::vector<std::shared_ptr<Input>> built;
  for (const InputPlan& plan :
       plan_inputs(speaker_seats(settings.value("speakers", support::Json::array())),
                   settings.value("mic", std::string()), computer)) {
    const int idx = static_cast<int>(built.size());
    built.push_back(std::make_shared<Input>(idx, host_.make_source(plan), plan.speaker, plan.allowed,
                                            plan.kind == InputPlan::Kind::far));
  }
  return built;
}

void LivePipeline::open_input(Input& inp) {
  while (!stop.is_set() && !inp.stop.is_set()) {
    try {
      inp.rate = inp.source->open();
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
void LivePipeline::run_input(const std::shared_ptr<Input>& inp, bool open_first) {
  if (open_first) {
    open_input(*inp);
    inp->set_label(inp->source->name());
    host_.send_settings();
  }
  // An error outside the loop's per-block guard must not silence the input for good.
  while (!stop.is_set() && !inp->stop.is_set()) {
    try {
      loop(inp);
      return;
    } catch (const std::exception& e) {
      support::log::exception("audio loop (%s) stopped", inp->label());
      inp->set_problem(inp->label() + " stopped: " + e.what());
      host_.send_status();
      inp->stop.wait(cfg_.mic_retry_s);
    }
  }
}

void LivePipeline::start_inputs() {
  std::vector<std::shared_ptr<Input>> built = build_inputs();
  {
    std::lock_guard lock(inputs_lock_);
    inputs_ = built;
    loop_done_.clear();
    for (const auto& inp : built) {
      auto done = std::make_shared<support::Event>();
      loop_done_[inp.get()] = done;
      inp->thread = support::start_thread("mic-" + std::to_string(inp->idx), [this, inp, done] {
        try {
          run_input(inp, true);
        } catch (...) {
          done->set();
          throw;
        }
        done->set();
      });
    }
  }
  host_.send_settings();
}

void LivePipeline::stop_inputs() {
  // The loops are waited for without the lock: a loop that ends a phrase or a call meanwhile
  // reads the inputs, and would otherwise be held until its wait ran out.
  std::vector<std::shared_ptr<Input>> stopping;
  std::map<const Input*, std::shared_ptr<support::Event>> loop_done;
  {
    std::lock_guard lock(inputs_lock_);
    stopping = inputs_;
    loop_done = loop_done_;
  }
  for (const auto& inp : stopping) inp->stop.set();
  for (const auto& inp : stopping) {
    if (inp->thread.joinable()) {
      auto done = loop_done[inp.get()];
      // A loop that does not end in time keeps its input and source alive itself.
      if (done && done->wait(cfg_.join_timeout_s))
        inp->thread.join();
      else
        inp->thread.detach();
    }
    inp->source->close();
  }
}

void LivePipeline::run(const std::optional<std::filesystem::path>& replay) {
  start_worker();
  if (replay) {
    {
      std::lock_guard lock(source_lock_);
      source_file_ = *replay;
    }
    auto source = std::make_shared<ReplaySource>(replay->string());
    const bool far = computer_audio_recording(*replay);
    const support::Json speakers = host_.settings().value("speakers", support::Json::array());
    std::vector<int> phone, all;
    for (int i = 0; i < static_cast<int>(speakers.size()); ++i) {
      all.push_back(i);
      if (speakers[static_cast<std::size_t>(i)].value("where", std::string()) == "phone") phone.push_back(i);
    }
    if (far) support::log::info("replaying computer audio: heard as the people on the phone");
    const bool far_input = far && !phone.empty();
    auto inp = std::make_shared<Input>(0, source, std::nullopt, far_input ? phone : all, far_input);
    inp->set_label(source->name());
    source->open();
    set_inputs({inp});
    start_call();
    loop(inp);
    return;
  }
  start_inputs();
  while (!stop.is_set()) {
    if (!rebuild.wait(cfg_.rebuild_poll_s)) continue;
    rebuild.clear();
    support::log::info("microphones changed; reopening them");
    if (call()) end_call();
    stop_inputs();
    start_inputs();
  }
  stop_inputs();
}

}  // namespace vorlang::live
