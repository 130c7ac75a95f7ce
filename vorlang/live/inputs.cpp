/*
 * Builds the inputs from the current settings, runs each on its own thread, and stops them
 * together. start records a done event per input, which its thread sets however it exits. stop
 * uses those events to wait a bounded time before joining or detaching. The list and the events
 * change under one lock and are copied out for readers.
 */
#include "vorlang/live/inputs.h"

#include <string>

#include "support/thread.h"
#include "vorlang/live/input_layout.h"

namespace vorlang::live {

std::vector<std::shared_ptr<Input>> InputSet::build() const {
  const support::Json settings = host_.settings();
  const std::string loopback = settings.value("loopback", std::string());
  // A far input is planned only when a loopback device is set and the host reports computer audio
  // usable.
  const std::string computer = !loopback.empty() && host_.computer_audio_usable() ? loopback : std::string();
  std::vector<std::shared_ptr<Input>> built;
  for (const InputPlan& plan :
       plan_inputs(speaker_seats(settings.value("speakers", support::Json::array())),
                   settings.value("mic", std::string()), computer)) {
    // Each input's index is its position in the built list.
    const int idx = static_cast<int>(built.size());
    built.push_back(std::make_shared<Input>(idx, host_.make_source(plan), plan.speaker, plan.allowed,
                                            plan.kind == InputPlan::Kind::far));
  }
  return built;
}

std::vector<std::shared_ptr<Input>> InputSet::current() const {
  std::lock_guard lock(lock_);
  return inputs_;
}

void InputSet::install(std::vector<std::shared_ptr<Input>> inputs) {
  std::lock_guard lock(lock_);
  inputs_ = std::move(inputs);
}

void InputSet::start(const Runner& run) {
  std::vector<std::shared_ptr<Input>> built = build();
  {
    std::lock_guard lock(lock_);
    inputs_ = built;
    loop_done_.clear();
    for (const auto& inp : built) {
      auto done = std::make_shared<support::Event>();
      loop_done_[inp.get()] = done;
      inp->thread = support::start_thread("mic-" + std::to_string(inp->idx), [run, inp, done] {
        try {
          run(inp);
        } catch (...) {
          // The event is set before rethrowing, so stop does not wait out its timeout on a loop
          // that threw.
          done->set();
          throw;
        }
        done->set();
      });
    }
  }
  host_.send_settings();
}

void InputSet::stop() {
  // The loops are waited for without the lock: a loop that ends a phrase or a call meanwhile
  // reads the inputs, and would otherwise be held until its wait ran out.
  std::vector<std::shared_ptr<Input>> stopping;
  std::map<const Input*, std::shared_ptr<support::Event>> loop_done;
  {
    std::lock_guard lock(lock_);
    stopping = inputs_;
    loop_done = loop_done_;
  }
  // Every loop is told to stop before any is waited for, so they wind down together rather than
  // one timeout after another.
  for (const auto& inp : stopping) inp->stop.set();
  for (const auto& inp : stopping) {
    if (inp->thread.joinable()) {
      // The event gives the wait a timeout, which join lacks. An input with no recorded event,
      // such as one installed rather than started, gets a null event here and is detached.
      auto done = loop_done[inp.get()];
      if (done && done->wait(cfg_.join_timeout_s))
        inp->thread.join();
      else
        inp->thread.detach();
    }
    inp->source->close();
  }
}

}  // namespace vorlang::live
