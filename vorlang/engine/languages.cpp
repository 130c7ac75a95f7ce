// Language preparation: what the call's languages need (a level that hears them all, the local
// translation models of every direction, the output voices) is readied in the background; each
// translation pair downloads on its own thread, and parked lines are retried after each attempt.
#include <algorithm>

#include "support/log.h"
#include "vorlang/config/helpers.h"
#include "vorlang/config/tables.h"
#include "vorlang/engine/error_text.h"
#include "vorlang/engine/listener.h"

namespace vorlang {

void Listener::_prepare_languages() {
  threads_.start("prepare-languages", [this] { prepare_thread(); });
}

void Listener::prepare_thread() {
  const auto usable = levels_now();
  const auto m = model();
  if (m.hw && !m.level.empty() && !usable.empty() &&
      std::find(usable.begin(), usable.end(), m.level) == usable.end()) {
    const std::string preferred = m.hw->default_level();
    std::string next;
    if (std::find(usable.begin(), usable.end(), preferred) != usable.end()) {
      next = preferred;
    } else if (std::find(usable.begin(), usable.end(), "base") != usable.end()) {
      next = "base";
    } else {
      next = usable.back();
    }
    problem_note(level_label(m.level) + " can't hear every language on this call; switching to " +
                 level_label(next) + ".");
    set_level(next);
  }
  send_settings();

  TranslatorPtr local;
  for (auto& [name, tr] : m.translators) {
    if (name == "local") local = tr;
  }
  auto s = settings();
  const auto outputs_setting = s->value("outputs", support::Json::array());
  std::set<std::pair<std::string, std::string>> needed;
  for (const auto& c : langs()) {
    needed.emplace(c, target_for(c));
    for (const auto& entry : outputs_setting) {
      const std::string lang = entry.value("lang", "");
      if (lang != c) needed.emplace(c, lang);
    }
  }
  for (const auto& [src, tgt] : needed) {  // std::set: ascending by source, then target
    if (local && local->can(src, tgt) && !local->ready(src, tgt)) _fetch_async(local, src, tgt);
  }
  for (const auto& entry : outputs_setting) {
    const std::string lang = entry.value("lang", "");
    try {
      voices->get(lang);
    } catch (...) {
      support::log::warning("voice %s: %s", lang, error_text(std::current_exception()));
    }
  }
  send_settings();
}

void Listener::_fetch_async(TranslatorPtr tr, const std::string& src, const std::string& tgt) {
  {
    std::lock_guard lock(fetch_mu_);
    if (!fetching_.emplace(src, tgt).second) return;
  }
  threads_.start("fetch-" + src + "-" + tgt, [this, tr, src, tgt] {
    // The pair becomes idle however the attempt ends, so a later request can try again.
    struct Idle {
      Listener* engine;
      std::pair<std::string, std::string> pair;
      ~Idle() {
        std::lock_guard lock(engine->fetch_mu_);
        engine->fetching_.erase(pair);
      }
    };
    {
      Idle idle{this, {src, tgt}};
      try {
        tr->fetch(src, tgt);
      } catch (...) {
        const std::string error = error_text(std::current_exception());
        support::log::warning("fetching %s-%s: %s", src, tgt, error);
        problem_note("Couldn't get the " + lang_name(src) + " \u2192 " + lang_name(tgt) + " model: " + error);
      }
    }
    _retry_waiting();
  });
}

void Listener::park(LinePtr line, std::shared_ptr<Call> call) {
  std::lock_guard lock(fetch_mu_);
  waiting_.emplace_back(std::move(line), std::move(call));
}

// The parked list is taken out whole under the lock and decided outside it; the kept entries go
// back in front of any line parked meanwhile, so none is lost, doubled or reordered.
void Listener::_retry_waiting() {
  std::vector<ParkedLine> taken;
  {
    std::lock_guard lock(fetch_mu_);
    taken.swap(waiting_);
  }
  TranslateJob job;
  {
    std::lock_guard lock(state_mu_);
    job = translate_job_;
  }
  const TranslatorPtr tr = translator();
  std::vector<ParkedLine> kept;
  for (auto& entry : taken) {
    const std::string lang = entry.first->snapshot().lang;
    if (tr && job && tr->ready(lang, target_for(lang))) {
      int version = 0;
      entry.first->update([&](LineData& d) {
        d.error.clear();
        version = d.version;
      });
      pool_->submit([job, line = entry.first, version, tr, call = entry.second] {
        job(line, version, tr, {}, call);
      });
    } else {
      kept.push_back(std::move(entry));
    }
  }
  {
    std::lock_guard lock(fetch_mu_);
    waiting_.insert(waiting_.begin(), kept.begin(), kept.end());
  }
  live()->retry_waiting();
}

std::vector<ParkedLine> Listener::waiting() const {
  std::lock_guard lock(fetch_mu_);
  return waiting_;
}

std::set<std::pair<std::string, std::string>> Listener::fetching() const {
  std::lock_guard lock(fetch_mu_);
  return fetching_;
}

}  // namespace vorlang
