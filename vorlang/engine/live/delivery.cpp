// Delivering a line to the pages and its call's transcript, speaking its translation once it
// has settled, and the page's correction of its speaker.
#include "support/log.h"
#include "support/thread.h"
#include "vorlang/config/helpers.h"
#include "vorlang/engine/live/live_pipeline.h"

namespace vorlang::live {

void LivePipeline::send_line(const LinePtr& ln, const std::shared_ptr<Call>& call) {
  const double now = clock_->now();
  std::optional<double> lag;
  ln->update([&](LineData& d) {
    if ((!d.translation.empty() || !d.error.empty()) && d.shown_version != d.version && d.heard_at != 0.0) {
      d.shown_version = d.version;
      lag = now - d.heard_at;
    }
  });
  const LineData d = ln->snapshot();
  if (lag) {
    {
      std::lock_guard lock(lags_lock_);
      lags_.push_back(*lag);
      while (lags_.size() > cfg_.lags_keep) lags_.pop_front();
    }
    support::log::info("line %d on screen %.1f s after the speaker paused", static_cast<long long>(d.seq), *lag);
    push_status();
    schedule_speech(ln);
  }
  host_.bus().send({{"type", "line"},
                    {"seq", d.seq},
                    {"speaker", d.speaker},
                    {"lang", d.lang},
                    {"text", d.text},
                    {"translation", d.translation},
                    {"target", d.target},
                    {"terms", d.terms},
                    {"t", hms(d.t)},
                    {"error", d.error}});
  if (call) call->put(d);
}

void LivePipeline::schedule_speech(const LinePtr& ln) {
  const LineData d = ln->snapshot();
  if (d.text.empty()) return;
  bool other = false;
  for (const auto& out : host_.outputs()) other = other || out->lang() != d.lang;
  if (!other) return;
  uint64_t token;
  {
    std::lock_guard lock(timers_lock_);
    token = ++next_timer_;
    speak_timers_[d.seq] = token;  // a pending older timer finds itself replaced
    ++live_timers_;
  }
  const int version = d.version;
  support::start_background("speak-" + std::to_string(d.seq), [this, ln, version, token] {
    try {
      clock_->sleep(cfg_.speak_settle_s);
      bool mine = false;
      {
        std::lock_guard lock(timers_lock_);
        auto it = speak_timers_.find(ln->seq());
        mine = it != speak_timers_.end() && it->second == token;
        if (mine) speak_timers_.erase(it);
      }
      if (mine) speak(ln, version);
    } catch (...) {
      support::log::exception("speaking line %s", std::to_string(ln->seq()));
    }
    std::lock_guard lock(timers_lock_);
    if (--live_timers_ == 0) timers_idle_.notify_all();
  });
}

void LivePipeline::speak(const LinePtr& ln, int version) {
  bool take = false;
  ln->update_if_version(version, [&](LineData& d) {
    if (d.spoken_version == version || d.translation.empty()) return;
    d.spoken_version = version;
    take = true;
  });
  if (!take) return;
  const LineData d = ln->snapshot();
  auto tr = host_.translator();
  for (const auto& out : host_.outputs()) {
    const std::string lang = out->lang();
    if (lang == d.lang) continue;
    std::optional<std::string> text;
    ln->update([&](LineData& x) {
      if (x.translations.contains(lang)) text = x.translations[lang].get<std::string>();
    });
    if (!text && tr && !tr->ready(d.lang, lang)) {
      if (tr->can(d.lang, lang)) host_.fetch_async(tr, d.lang, lang);
      continue;
    }
    if (!text && tr) {
      try {
        text = tr->translate(d.text, d.lang, lang, lines_.context(host_.names(), 8, d.seq)).text;
        ln->update_if_version(version, [&](LineData& x) { x.translations[lang] = *text; });
      } catch (const std::exception& e) {
        support::log::warning("no %s for an output: %s", lang_name(lang), std::string(e.what()));
        continue;
      }
    }
    if (!text || text->empty() || ln->version() != version) continue;
    out->say(*text);
    if (host_.rendered_wanted(out->device())) spoken_.remember(clock_->now(), lang, *text);
  }
}

void LivePipeline::set_speaker(int64_t seq, int idx) {
  // The line goes back into its own call's transcript while that call runs; once it ended only
  // the page hears of the change (the transcript was closed as it stood), and never a call
  // started since.
  const auto [ln, owner] = lines_.find_owned(seq);
  const auto speakers_setting = host_.settings().value("speakers", support::Json::array());
  if (!ln || idx < 0 || idx >= static_cast<int>(speakers_setting.size())) return;
  const LineData before = ln->snapshot();
  auto speakers = this->speakers();
  if (speakers && static_cast<std::size_t>(idx) < speakers->size()) speakers->reassign(before.parts, idx);
  ln->update([&](LineData& d) { d.speaker = idx; });
  // The merge state follows the correction: the chosen speaker goes on in this line, and the
  // former speaker's next phrase no longer joins a line now shown as someone else's.
  lines_.move_speaker(ln, before.speaker, idx);
  send_line(ln, owner && owner == call() ? owner : nullptr);
}

}  // namespace vorlang::live
