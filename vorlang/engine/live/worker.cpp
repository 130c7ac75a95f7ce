// The phrase worker: takes the work items in order, turns partial items into interim
// transcripts and final items into lines, and keeps the pages' backlog figure current.
#include <algorithm>

#include "support/log.h"
#include "vorlang/config/helpers.h"
#include "vorlang/engine/live/live_pipeline.h"

namespace vorlang::live {

// Runs on the thread start_worker made, taking one item at a time, so items are handled in the
// order the queue gives them.
void LivePipeline::worker() {
  for (;;) {
    WorkMessage message = work_q_.take();
    if (!message) {
      // The stop message is marked done too, so the queue's unfinished count comes back to zero.
      work_q_.task_done();
      return;
    }
    const WorkItem& item = *message;
    try {
      if (item.kind == WorkKind::partial) {
        // A partial is shown only while it is still its input's live phrase and the host is not
        // paused; a stale one is dropped silently.
        if (item.inp->live_seq == item.seq && !host_.paused()) partial(item);
      } else if (!skip_if_late(item)) {
        hear(item);
      }
    } catch (const std::exception& e) {
      support::log::exception("phrase %s", std::to_string(item.seq));
      host_.bus().send({{"type", "error"}, {"seq", item.seq}, {"text", std::string(e.what())}});
    } catch (...) {
      support::log::exception("phrase %s", std::to_string(item.seq));
      host_.bus().send({{"type", "error"}, {"seq", item.seq}, {"text", "unknown error"}});
    }
    // Caught up: a later backlog is a new stretch, told anew.
    if (work_q_.size() == 0) skipping_ = false;
    // Marked done only after handling, so drain keeps waiting while an item is in progress.
    work_q_.task_done();
    try {
      // The backlog figure is capped at 3: going from 5 to 4 waiting sends nothing, going from 3
      // to 2 sends a status.
      const int now = static_cast<int>(std::min<std::size_t>(work_q_.size(), 3));
      if (now != std::min(reported_behind_.load(), 3)) push_status();
    } catch (...) {
      support::log::exception("status after phrase %s", std::to_string(item.seq));
    }
  }
}

bool LivePipeline::skip_if_late(const WorkItem& item) {
  // A replay is read faster than real time: its phrases wait by design.
  const bool late = item.wall != 0.0 && item.inp && item.inp->source && item.inp->source->kind() != "replay" &&
                    clock_->now() - item.wall > cfg_.max_behind_s;
  if (!late) return false;
  drop(item.seq);
  // The warning and note go out once per stretch; skipping_ is cleared when the worker finds the
  // queue empty.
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

void LivePipeline::partial(const WorkItem& item) {
  const Input& inp = *item.inp;
  // The speaker is the input's fixed speaker if it has one, else the latest line's speaker when
  // this input allows it, else the first allowed speaker, or 0 when none is allowed.
  int spk = inp.allowed.empty() ? 0 : inp.allowed.front();
  if (inp.speaker) {
    spk = *inp.speaker;
  } else if (LinePtr last = lines_.last_line()) {
    const int last_spk = last->snapshot().speaker;
    if (std::find(inp.allowed.begin(), inp.allowed.end(), last_spk) != inp.allowed.end()) spk = last_spk;
  }
  auto ear = host_.ear();
  if (!ear) return;
  auto speakers = this->speakers();
  std::optional<std::string> hint;
  if (speakers) {
    // The speaker's fixed language wins over its usual one; with no speakers there is no hint.
    hint = speakers->fixed_lang(spk);
    if (!hint) hint = speakers->usual_lang(spk);
  }
  const std::vector<std::string> langs = host_.langs();
  const recognition::Heard heard = ear->quick(item.a16, hint, langs);
  // live_seq is checked again because a newer phrase may have started during the quick
  // recognition.
  if (heard.text.empty() || item.inp->live_seq != item.seq) return;
  const std::string target = host_.target_for(heard.lang);
  std::string translation;
  auto tr = host_.translator();
  // Only a ready inline translator is used, so a partial never waits on the pool; a failed
  // translation leaves the text empty.
  if (tr && host_.runs_inline(*tr) && tr->ready(heard.lang, target)) {
    try {
      translation = tr->translate(heard.text, heard.lang, target).text;
    } catch (...) {
    }
  }
  host_.bus().send({{"type", "partial"},
                    {"seq", item.seq},
                    {"lang", heard.lang},
                    {"text", heard.text},
                    {"translation", translation},
                    {"target", target},
                    {"t", hms(item.t0)}});
}

}  // namespace vorlang::live
