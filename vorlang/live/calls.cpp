/*
 * Keeps the running call and the call the page asked for. The requested_ flag is read without a
 * lock on every block, then checked again under the start/end lock, so of several audio loops
 * racing through start_requested only the first builds a call and the rest get the running one
 * back. start_locked builds a CallSpec from the settings and from each input's rate, label and
 * emptied ring, then publishes the call and its speakers under the state lock. The pages learn
 * each change through announce, which start and end reach after releasing the start/end lock.
 */
#include "vorlang/live/calls.h"

#include "support/log.h"
#include "vorlang/config/helpers.h"
#include "vorlang/config/notes.h"
#include "vorlang/live/phrase_drops.h"

namespace vorlang::live {

void CallKeeper::request() {
  {
    std::lock_guard guard(start_end_lock_);
    // With a call already running there is nothing to request, so nothing changes and nothing is
    // announced.
    if (current()) return;
    // Only the first request stamps the time, so expire measures the wait from it.
    if (!requested_) requested_at_ = clock_->now();
    requested_ = true;
  }
  announce();
}

// A lock-free snapshot: one opened input with no problem is enough to say the request does not
// wait, and an empty input list leaves it waiting.
bool CallKeeper::waiting() const {
  if (!requested_) return false;
  for (const auto& inp : inputs_.current()) {
    if (inp->opened && inp->problem().empty()) return false;
  }
  return true;
}

void CallKeeper::audio_stopped() {
  if (requested_) announce();
}

bool CallKeeper::withdraw() {
  bool withdrawn = false;
  {
    std::lock_guard guard(start_end_lock_);
    // exchange lets only the caller that actually cleared a waiting request report true and
    // announce it.
    withdrawn = requested_.exchange(false);
  }
  if (!withdrawn) return false;
  support::log::info("call request withdrawn");
  announce();
  return true;
}

bool CallKeeper::expire(double limit) {
  {
    std::lock_guard guard(start_end_lock_);
    // For example, a request at 100 s with a limit of 60 survives at 159 s and is dropped at 160
    // s.
    if (!requested_ || clock_->now() - requested_at_ < limit) return false;
    requested_ = false;
  }
  support::log::info("call request dropped: no audio came for %.0f s", limit);
  announce();
  // The page keeps it past the ready state the returning microphone brings, until a call starts.
  host_.bus().send(call_lapse_note("The call didn't start: no audio came from the microphone in " +
                                   std::to_string(static_cast<int>(limit)) +
                                   " s. Start it again when the microphone works."));
  return true;
}

std::shared_ptr<Call> CallKeeper::start_requested() {
  // Cheap check with no lock, since every audio loop calls this on every block.
  if (!requested_) return nullptr;
  std::shared_ptr<Call> result;
  bool started = false;
  {
    std::lock_guard guard(start_end_lock_);
    // Another loop may have started it, or the page may have withdrawn it, since the first look.
    if (!requested_) return nullptr;
    // This may return a call another loop has just started; then started stays false and the
    // transcript is not written twice.
    result = start_locked(started);
  }
  announce();
  // Done after the lock is released and the event sent, so disk writes hold up neither other loops
  // nor the pages.
  if (started) open_transcript(*result);
  return result;
}

std::shared_ptr<Call> CallKeeper::start() {
  std::shared_ptr<Call> result;
  bool started = false;
  {
    std::lock_guard guard(start_end_lock_);
    result = start_locked(started);
  }
  announce();
  if (started) open_transcript(*result);
  return result;
}

// The pages hear of the call first; rewriting the transcript waits for the disk.
void CallKeeper::open_transcript(Call& call) { call.put(std::nullopt, host_.names()); }

std::shared_ptr<Call> CallKeeper::start_locked(bool& started) {
  std::shared_ptr<Call> result = current();
  if (result) {
    requested_ = false;
    return result;
  }
  const support::Json settings = host_.settings();
  CallSpec spec;
  spec.outdir = host_.outdir();
  spec.engine_label = host_.label();
  if (const auto source = source_file()) spec.source = source->string();
  spec.keep = settings.value("keep", std::string("all"));
  for (const auto& inp : inputs_.current()) {
    spec.rates[inp->idx] = inp->rate;
    spec.devices[inp->idx] = inp->label();
    auto& prefix = spec.prefixes[inp->idx];
    // take_ring empties the input's ring; its raw blocks become that input's opening audio, keyed
    // by idx.
    for (RingEntry& e : inp->take_ring()) prefix.push_back(std::move(e.raw));
  }
  try {
    result = make(spec);
  } catch (const std::exception& e) {
    // The page learns that no call runs, and why.
    requested_ = false;
    announce();
    host_.bus().send(call_start_note(std::string("Couldn't start the call: ") + e.what()));
    throw;
  }
  lines_.reset(result);
  auto speakers = host_.make_speakers();
  {
    std::lock_guard lock(state_lock_);
    call_ = result;
    speakers_ = std::move(speakers);
    requested_ = false;
  }
  started = true;
  support::log::info("call started: %s", result->name());
  return result;
}

std::shared_ptr<Call> CallKeeper::end() {
  std::shared_ptr<Call> ended;
  std::exception_ptr failure;
  {
    std::lock_guard guard(start_end_lock_);
    {
      std::lock_guard lock(state_lock_);
      // After the swap current() is null, so audio loops stop recording into the call while its
      // files are closed.
      ended.swap(call_);
    }
    if (ended) {
      try {
        ended->end();
        support::log::info("call ended: %s (%s of audio)", ended->name(), hms(ended->seconds()));
      } catch (...) {
        // Kept rather than thrown here, so the phrases are still dropped and the event still sent
        // before it is rethrown.
        failure = std::current_exception();
      }
    }
  }
  // The pages must not go on showing a call that has ended, whatever happened to its files;
  // the phrases under way end with it.
  for (const auto& inp : inputs_.current()) drop_live(host_.bus(), *inp);
  announce();
  if (failure) std::rethrow_exception(failure);
  return ended;
}

std::shared_ptr<Call> CallKeeper::current() const {
  std::lock_guard lock(state_lock_);
  return call_;
}

std::shared_ptr<recognition::Speakers> CallKeeper::speakers() const {
  std::lock_guard lock(state_lock_);
  return speakers_;
}

void CallKeeper::set_source(const std::filesystem::path& file) {
  std::lock_guard lock(state_lock_);
  source_file_ = file;
}

std::optional<std::filesystem::path> CallKeeper::source_file() const {
  std::lock_guard lock(state_lock_);
  return source_file_;
}

void CallKeeper::announce() {
  std::lock_guard lock(event_lock_);
  host_.bus().send(host_.call_state());
}

std::shared_ptr<Call> CallKeeper::make(const CallSpec& spec) {
  if (factory_) return factory_(spec);
  return std::make_shared<Call>(spec.outdir, spec.engine_label, spec.rates, spec.source, spec.keep, spec.prefixes,
                                spec.devices);
}

}  // namespace vorlang::live
