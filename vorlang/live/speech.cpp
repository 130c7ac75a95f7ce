/*
 * Speaks each line's translation on the outputs in other languages once the line has stayed
 * unchanged for a settle delay. schedule gives every timer a fresh token stored under the line's
 * seq, and a woken timer speaks only if its token is still the stored one, so the newest version
 * wins. speak claims a version once and gets each output's text from the line's cached
 * translations or the translator. A count of running timers lets finish wait for all of them.
 */
#include "vorlang/live/speech.h"

#include <optional>

#include "support/log.h"
#include "support/thread.h"
#include "vorlang/config/helpers.h"

namespace vorlang::live {

Speech::Speech(LiveHost& host, const LiveConfig& cfg, std::shared_ptr<support::Clock> clock, const LineTable& lines,
               const CallKeeper& calls, VoiceTestHooks voice_test)
    : host_(host),
      cfg_(cfg),
      clock_(std::move(clock)),
      lines_(lines),
      calls_(calls),
      spoken_(cfg),
      voice_test_(std::move(voice_test)) {}

Speech::~Speech() { finish(); }

void Speech::finish() {
  voice_test_.finish();
  std::unique_lock lock(timers_lock_);
  // The voice test is finished first, then this blocks until every background timer has
  // decremented live_timers_.
  timers_idle_.wait(lock, [this] { return live_timers_ == 0; });
}

bool Speech::said_by_us(const std::string& lang, const std::string& text) const {
  return spoken_.said_by_us(lang, text, clock_->now());
}

std::string Speech::say_test(const std::string& device, const std::string& lang) {
  return voice_test_.start(device, lang, calls_.current() != nullptr, host_.translator());
}

void Speech::schedule(const LinePtr& ln) {
  const LineData d = ln->snapshot();
  if (d.text.empty()) return;
  bool other = false;
  // Nothing is scheduled when there are no outputs or every output already speaks the line's
  // language.
  for (const auto& out : host_.outputs()) other = other || out->lang() != d.lang;
  if (!other) return;
  uint64_t token;
  {
    std::lock_guard lock(timers_lock_);
    token = ++next_timer_;
    timers_[d.seq] = token;  // a pending older timer finds itself replaced
    // Counted before the thread starts, so finish cannot miss a timer that has not run yet.
    ++live_timers_;
  }
  const int version = d.version;
  support::start_background("speak-" + std::to_string(d.seq), [this, ln, version, token] {
    try {
      clock_->sleep(cfg_.speak_settle_s);
      bool mine = false;
      {
        std::lock_guard lock(timers_lock_);
        // A later schedule for the same seq overwrote the token: with tokens 3 then 4 for seq 10,
        // only the timer holding 4 finds a match and speaks.
        auto it = timers_.find(ln->seq());
        mine = it != timers_.end() && it->second == token;
        if (mine) timers_.erase(it);
      }
      if (mine) speak(ln, version);
    } catch (...) {
      support::log::exception("speaking line %s", std::to_string(ln->seq()));
    }
    // Runs even when speak threw, so the count always falls back and finish's wait ends.
    std::lock_guard lock(timers_lock_);
    if (--live_timers_ == 0) timers_idle_.notify_all();
  });
}

void Speech::speak(const LinePtr& ln, int version) {
  bool take = false;
  ln->update_if_version(version, [&](LineData& d) {
    // take stays false unless the callback runs and finds this version not yet spoken with a
    // translation present, so a version is spoken at most once.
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
    // With no cached text and the model not ready, this output is skipped; a fetch is requested
    // when the language pair is supported.
    if (!text && tr && !tr->ready(d.lang, lang)) {
      if (tr->can(d.lang, lang)) host_.fetch_async(tr, d.lang, lang);
      continue;
    }
    if (!text && tr) {
      try {
        text = tr->translate(d.text, d.lang, lang, lines_.context(host_.names(), 8, d.seq)).text;
        // The fresh translation is cached on the line only while it still has this version.
        ln->update_if_version(version, [&](LineData& x) { x.translations[lang] = *text; });
      } catch (const std::exception& e) {
        support::log::warning("no %s for an output: %s", lang_name(lang), std::string(e.what()));
        continue;
      }
    }
    // A line that changed meanwhile is not spoken, which keeps stale text off the outputs.
    if (!text || text->empty() || ln->version() != version) continue;
    out->say(*text);
    // Only text sent to devices for which rendered_wanted is true is remembered, so said_by_us can
    // match it later.
    if (host_.rendered_wanted(out->device())) spoken_.remember(clock_->now(), lang, *text);
  }
}

}  // namespace vorlang::live
