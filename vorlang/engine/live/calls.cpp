// Starting and ending calls.
#include "support/log.h"
#include "vorlang/config/helpers.h"
#include "vorlang/engine/live/live_pipeline.h"

namespace vorlang::live {

// call_lock_ serialises starting and ending a call. A call already running is returned as it is,
// and a call-state event is still sent.
std::shared_ptr<Call> LivePipeline::start_call() {
  std::shared_ptr<Call> result;
  {
    std::lock_guard guard(call_lock_);
    result = call();
    if (!result) {
      const support::Json settings = host_.settings();
      std::vector<std::shared_ptr<Input>> snapshot = inputs();
      CallSpec spec;
      spec.outdir = host_.outdir();
      spec.engine_label = host_.label();
      if (const auto source = source_file()) spec.source = source->string();
      spec.keep = settings.value("keep", std::string("all"));
      // Each input's rate, label and ring audio go into the spec under the input's index, so sound
      // held before the start begins the call.
      for (const auto& inp : snapshot) {
        spec.rates[inp->idx] = inp->rate;
        spec.devices[inp->idx] = inp->label();
        auto& prefix = spec.prefixes[inp->idx];
        for (RingEntry& e : inp->take_ring()) prefix.push_back(std::move(e.raw));
      }
      // On failure no call is published: the page gets the call state and a note, and the
      // exception goes on to the caller.
      try {
        result = make_call(spec);
      } catch (const std::exception& e) {
        // The page learns that no call runs, and why.
        host_.bus().send(host_.call_state());
        host_.bus().send({{"type", "note"}, {"text", std::string("Couldn't start the call: ") + e.what()}});
        throw;
      }
      lines_.reset(result);
      auto speakers = host_.make_speakers();
      {
        // call_ and the speakers are set together under call_ptr_lock_, the lock under which
        // end_call swaps call_ out.
        std::lock_guard lock(call_ptr_lock_);
        call_ = result;
        speakers_ = std::move(speakers);
      }
      result->put(std::nullopt, host_.names());
      support::log::info("call started: %s", result->name());
    }
  }
  host_.bus().send(host_.call_state());
  return result;
}

// call_ is emptied first, and a failure in end() is kept until the phrases are dropped and the
// state is sent, then rethrown. The result is null when no call ran.
std::shared_ptr<Call> LivePipeline::end_call() {
  std::shared_ptr<Call> ended;
  std::exception_ptr failure;
  {
    std::lock_guard guard(call_lock_);
    {
      std::lock_guard lock(call_ptr_lock_);
      ended.swap(call_);
    }
    if (ended) {
      try {
        ended->end();
        support::log::info("call ended: %s (%s of audio)", ended->name(), hms(ended->seconds()));
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  // The pages must not go on showing a call that has ended, whatever happened to its files;
  // the phrases under way end with it.
  for (const auto& inp : inputs()) drop_live(*inp);
  host_.bus().send(host_.call_state());
  if (failure) std::rethrow_exception(failure);
  return ended;
}

}  // namespace vorlang::live
