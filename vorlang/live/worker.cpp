/*
 * Runs the phrase worker's thread. run() takes messages until an empty one. It sends partial items
 * to partial() and final items to hear(), unless skip_if_late() drops them. It reports the backlog
 * whenever the capped queue size changes. A partial registers its stop source under partial_lock_,
 * and queue() stops it when the same phrase's final item arrives.
 */
#include "vorlang/live/worker.h"

#include <algorithm>
#include <string>

#include "support/log.h"
#include "support/thread.h"
#include "vorlang/config/helpers.h"
#include "vorlang/live/phrase_drops.h"

namespace vorlang::live {

PhraseWorker::PhraseWorker(LiveHost& host, const LiveConfig& cfg, std::shared_ptr<support::Clock> clock,
                           LineTable& lines, CallKeeper& calls, LineDelivery& delivery, Speech& speech)
    : host_(host),
      cfg_(cfg),
      clock_(std::move(clock)),
      lines_(lines),
      calls_(calls),
      delivery_(delivery),
      speech_(speech) {}

PhraseWorker::~PhraseWorker() { stop(); }

void PhraseWorker::start() {
  // Calling start again while the thread runs does nothing.
  if (!thread_.joinable()) thread_ = support::start_thread("worker", [this] { run(); });
}

void PhraseWorker::stop() {
  if (!thread_.joinable()) return;
  // The empty message goes behind the items already queued, so those are dealt with before the
  // thread returns.
  queue_.put(std::nullopt);
  thread_.join();
}

void PhraseWorker::queue(WorkItem item) {
  if (item.kind == WorkKind::final) {
    // A source with no stop state makes request_stop a no-op when no partial matches.
    std::stop_source ended(std::nostopstate);
    {
      std::lock_guard lock(partial_lock_);
      // The match is by input pointer and seq. After end_partial, partial_inp_ is null, so a
      // finished partial is never stopped.
      if (partial_inp_ && partial_inp_ == item.inp.get() && partial_seq_ == item.seq) ended = partial_stop_;
    }
    // Outside the lock: the stop calls into the recogniser.
    ended.request_stop();
  }
  queue_.put(std::move(item));
}

std::stop_token PhraseWorker::begin_partial(const WorkItem& item) {
  std::lock_guard lock(partial_lock_);
  partial_stop_ = std::stop_source();
  partial_inp_ = item.inp.get();
  partial_seq_ = item.seq;
  return partial_stop_.get_token();
}

void PhraseWorker::end_partial() {
  std::lock_guard lock(partial_lock_);
  partial_inp_ = nullptr;
}

void PhraseWorker::report_status() {
  // The count sent is stored here so that run() can tell when the capped backlog has changed.
  reported_behind_ = static_cast<int>(queue_.size());
  host_.send_status();
}

void PhraseWorker::run() {
  for (;;) {
    Message message = queue_.take();
    if (!message) {
      // The end message is marked done as well, keeping unfinished() balanced.
      queue_.task_done();
      return;
    }
    const WorkItem& item = *message;
    try {
      if (item.kind == WorkKind::partial) {
        // A partial runs only while its phrase is still the input's live one and the host isn't
        // paused. Otherwise it is dropped without output.
        if (item.inp->live_seq == item.seq && !host_.paused()) partial(item);
      } else if (!skip_if_late(item)) {
        hear(item);
      }
    } catch (const std::exception& e) {
      support::log::exception("phrase %s", std::to_string(item.seq));
      show_error(item, e.what());
    } catch (...) {
      support::log::exception("phrase %s", std::to_string(item.seq));
      show_error(item, "unknown error");
    }
    // Caught up: a later backlog is a new stretch, told anew.
    if (queue_.size() == 0) skipping_ = false;
    queue_.task_done();
    try {
      // The backlog is capped at 3, so a status goes out only when the capped figure moves. Going
      // from 5 to 4 sends nothing; going from 3 to 2 sends one.
      const int now = static_cast<int>(std::min<std::size_t>(queue_.size(), 3));
      if (now != std::min(reported_behind_.load(), 3)) report_status();
    } catch (...) {
      support::log::exception("status after phrase %s", std::to_string(item.seq));
    }
  }
}

void PhraseWorker::show_error(const WorkItem& item, const std::string& text) {
  // Like its line, a phrase's error row never appears among a later call's rows.
  const bool shown =
      lines_.show_for(item.call, [&] { host_.bus().send({{"type", "error"}, {"seq", item.seq}, {"text", text}}); });
  // When the call's rows aren't shown, the phrase is dropped instead, so the pages don't wait for
  // it.
  if (!shown) drop_phrase(host_.bus(), item.seq);
}

bool PhraseWorker::skip_if_late(const WorkItem& item) {
  // A replay is read faster than real time: its phrases wait by design.
  const bool late = item.wall != 0.0 && item.inp && item.inp->source && item.inp->source->kind() != "replay" &&
                    clock_->now() - item.wall > cfg_.max_behind_s;
  if (!late) return false;
  drop_phrase(host_.bus(), item.seq);
  // Only the first drop of a stretch logs and posts the note. skipping_ resets in run() once the
  // queue is empty.
  if (!skipping_) {
    skipping_ = true;
    support::log::warning("recognition is more than %.0f s behind; skipping the phrases that waited that long",
                          cfg_.max_behind_s);
    host_.bus().send({{"type", "note"},
                      {"text", "Recognition can't keep up with the call, so the phrases that waited more than " +
                                   std::to_string(static_cast<int>(cfg_.max_behind_s / 60)) +
                                   " minutes are skipped. A lighter level in Settings helps."}});
  }
  return true;
}

void PhraseWorker::partial(const WorkItem& item) {
  const Input& inp = *item.inp;
  // The speaker falls back to the first allowed one, or 0. A fixed speaker wins, and otherwise the
  // last line's speaker is used if this input allows it.
  int spk = inp.allowed.empty() ? 0 : inp.allowed.front();
  if (inp.speaker) {
    spk = *inp.speaker;
  } else if (LinePtr last = lines_.last_line()) {
    const int last_spk = last->snapshot().speaker;
    if (std::find(inp.allowed.begin(), inp.allowed.end(), last_spk) != inp.allowed.end()) spk = last_spk;
  }
  auto ear = host_.ear();
  if (!ear) return;
  auto speakers = calls_.speakers();
  std::optional<std::string> hint;
  if (speakers) {
    hint = speakers->fixed_lang(spk);
    if (!hint) hint = speakers->usual_lang(spk);
  }
  const std::vector<std::string> langs = host_.langs();
  // Known before the phrase is checked once more: its end, queued from here on, finds the stop.
  const std::stop_token stop = begin_partial(item);
  // This guard calls end_partial on every return and on a throw, so no stale partial stays
  // registered.
  struct Forget {
    PhraseWorker& worker;
    ~Forget() { worker.end_partial(); }
  } forget{*this};
  if (item.inp->live_seq != item.seq) return;
  const std::optional<recognition::Heard> heard = ear->quick_unless_stopped(item.a16, hint, langs, stop);
  // live_seq is checked again because the phrase may have ended during recognition. Its partial
  // would then never be shown.
  if (!heard || heard->text.empty() || item.inp->live_seq != item.seq) return;
  const std::string target = host_.target_for(heard->lang);
  std::string translation;
  auto tr = host_.translator();
  // A partial is translated only when the translator runs inline and is ready for the pair. A
  // failure is logged, and the partial goes out with an empty translation.
  if (tr && host_.runs_inline(*tr) && tr->ready(heard->lang, target)) {
    // The partial is shown untranslated; the final line gets its own translation (or error).
    try {
      translation = tr->translate(heard->text, heard->lang, target).text;
    } catch (const std::exception& e) {
      support::log::info("partial transcript %s shown untranslated: %s", std::to_string(item.seq),
                         std::string(e.what()));
    } catch (...) {
      support::log::exception("partial transcript %s shown untranslated", std::to_string(item.seq));
    }
  }
  host_.bus().send({{"type", "partial"},
                    {"seq", item.seq},
                    {"lang", heard->lang},
                    {"text", heard->text},
                    {"translation", translation},
                    {"target", target},
                    {"t", hms(item.t0)}});
}

}  // namespace vorlang::live
