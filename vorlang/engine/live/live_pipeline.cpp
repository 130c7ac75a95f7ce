/*
 * Gives the pipeline's shared state to other threads and handles its start and shutdown. Each
 * accessor takes the lock that guards its field and returns a copy, so callers never hold a
 * reference into guarded state. The worker starts at most once, and shutdown works in a fixed
 * order: it stops the worker, then the translation pool, then the voice test, and then waits for
 * the speech timers. drain polls the work queue and the pool until both are empty or the timeout
 * passes.
 */
#include "vorlang/engine/live/live_pipeline.h"

#include "support/log.h"
#include "support/thread.h"

namespace vorlang::live {

// clock_ is declared, and so initialised, before echo_, which is why echo_ can be given clock_; a
// null clock in the options falls back to the system clock.
LivePipeline::LivePipeline(LiveHost& host, PipelineOptions options)
    : host_(host),
      cfg_(options.cfg),
      clock_(options.clock ? options.clock : support::system_clock()),
      echo_(options.cfg, clock_, options.heard_in),
      call_factory_(std::move(options.make_call)),
      pool_(std::make_unique<TaskPool>("translate", options.pool_threads)),
      spoken_(options.cfg),
      voice_test_(std::move(options.voice_test)) {}

LivePipeline::~LivePipeline() { shutdown(); }

void LivePipeline::start_worker() {
  // joinable() is true while a worker thread exists, so a second call leaves the running worker
  // alone.
  if (!worker_.joinable()) worker_ = support::start_thread("worker", [this] { worker(); });
}

void LivePipeline::shutdown() {
  if (worker_.joinable()) {
    // An empty message makes the worker return; join then waits for it, and only after that is the
    // pool it hands translations to shut down.
    work_q_.put(std::nullopt);
    worker_.join();
  }
  pool_->shutdown();
  voice_test_.finish();
  std::unique_lock lock(timers_lock_);
  // Shutdown returns only when no speech timer is pending, so none runs against a pipeline being
  // destroyed.
  timers_idle_.wait(lock, [this] { return live_timers_ == 0; });
}

std::shared_ptr<Call> LivePipeline::call() const {
  std::lock_guard lock(call_ptr_lock_);
  return call_;
}

std::shared_ptr<recognition::Speakers> LivePipeline::speakers() const {
  std::lock_guard lock(call_ptr_lock_);
  return speakers_;
}

std::vector<std::shared_ptr<Input>> LivePipeline::inputs() const {
  std::lock_guard lock(inputs_lock_);
  return inputs_;
}

void LivePipeline::set_inputs(std::vector<std::shared_ptr<Input>> inputs) {
  std::lock_guard lock(inputs_lock_);
  inputs_ = std::move(inputs);
}

std::optional<std::filesystem::path> LivePipeline::source_file() const {
  std::lock_guard lock(source_lock_);
  return source_file_;
}

std::vector<double> LivePipeline::lags() const {
  std::lock_guard lock(lags_lock_);
  // Copies the deque under the lock, so the caller gets a snapshot that later lags cannot change.
  return {lags_.begin(), lags_.end()};
}

void LivePipeline::clear_lags() {
  std::lock_guard lock(lags_lock_);
  lags_.clear();
}

bool LivePipeline::said_by_us(const std::string& lang, const std::string& text) const {
  return spoken_.said_by_us(lang, text, clock_->now());
}

std::string LivePipeline::say_test(const std::string& device, const std::string& lang) {
  // The voice test is told whether a call is running.
  return voice_test_.start(device, lang, call() != nullptr, host_.translator());
}

void LivePipeline::push_status() {
  // The worker compares this recorded size with the current one and sends a status only when the
  // figure, capped at 3, has changed.
  reported_behind_ = static_cast<int>(work_q_.size());
  host_.send_status();
}

void LivePipeline::drain(double timeout) {
  const double end = clock_->now() + timeout;
  for (;;) {
    // unfinished() still counts the item the worker is processing, because the worker calls
    // task_done only after handling it.
    if (work_q_.unfinished() == 0 && pool_->pending() == 0) return;
    // Written as a negated less-than, so an infinite timeout gives an infinite end and the loop
    // never times out.
    if (!(clock_->now() < end)) return;
    clock_->sleep(cfg_.drain_poll_s);
  }
}

std::shared_ptr<Call> LivePipeline::make_call(const CallSpec& spec) {
  // The factory from the options, when one is set, takes the place of a real Call.
  if (call_factory_) return call_factory_(spec);
  return std::make_shared<Call>(spec.outdir, spec.engine_label, spec.rates, spec.source, spec.keep, spec.prefixes,
                                spec.devices);
}

}  // namespace vorlang::live
