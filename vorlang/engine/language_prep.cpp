// Language preparation: the level check, the translation downloads of every needed direction,
// the output voices, and the retry of parked lines.
#include "vorlang/engine/language_prep.h"

#include <algorithm>

#include "support/log.h"
#include "vorlang/config/helpers.h"
#include "vorlang/engine/error_text.h"

namespace vorlang {

LanguagePrep::LanguagePrep(SettingsStore& settings, ModelSwitcher& models, EngineState& state, EngineSignals& signals,
                           std::shared_ptr<VoiceLookup> voices, BackgroundThreads& threads)
    : settings_(settings),
      models_(models),
      state_(state),
      signals_(signals),
      voices_(std::move(voices)),
      threads_(threads) {}

void LanguagePrep::prepare() {
  threads_.start("prepare-languages", [this] { prepare_thread(); });
}

// A level that cannot hear every language of the call is left for one that can: the user's pick
// when it can, else the program's choice. A pick left earlier comes back once the languages
// allow it.
void LanguagePrep::keep_a_usable_level() {
  const auto usable = models_.levels_now();
  const auto m = models_.model();
  if (!m.hw || m.level.empty() || usable.empty()) return;
  const auto offered = [&usable](const std::string& level) {
    return std::find(usable.begin(), usable.end(), level) != usable.end();
  };
  // A pending switch to an offered level settles it either way.
  if (const auto pending = models_.pending(); !pending.loading.empty() && offered(pending.loading)) return;
  if (offered(m.level)) return models_.load_choice();
  const std::string pick = models_.choice();
  const std::string next = offered(pick) ? pick : models_.automatic_level();
  signals_.note(level_label(m.level) + " can't hear every language on this call; switching to " + level_label(next) +
                ".");
  models_.switch_for_program(next);
}

void LanguagePrep::prepare_thread() {
  keep_a_usable_level();
  signals_.send_settings();

  TranslatorPtr local;
  for (auto& [name, tr] : models_.model().translators) {
    if (name == "local") local = tr;
  }
  auto s = settings_.current();
  const auto outputs_setting = s->value("outputs", support::Json::array());
  std::set<std::pair<std::string, std::string>> needed;
  for (const auto& c : settings_.langs()) {
    needed.emplace(c, settings_.target_for(c));
    for (const auto& entry : outputs_setting) {
      const std::string lang = entry.value("lang", "");
      if (lang != c) needed.emplace(c, lang);
    }
  }
  for (const auto& [src, tgt] : needed) {  // std::set: ascending by source, then target
    if (local && local->can(src, tgt) && !local->ready(src, tgt)) fetch_async(local, src, tgt);
  }
  for (const auto& entry : outputs_setting) {
    const std::string lang = entry.value("lang", "");
    try {
      voices_->get(lang);
    } catch (...) {
      support::log::warning("voice %s: %s", lang, error_text(std::current_exception()));
    }
  }
  signals_.send_settings();
}

void LanguagePrep::fetch_async(TranslatorPtr tr, const std::string& src, const std::string& tgt) {
  {
    std::lock_guard lock(mutex_);
    if (!fetching_.emplace(src, tgt).second) return;
  }
  threads_.start("fetch-" + src + "-" + tgt, [this, tr, src, tgt] {
    // The pair becomes idle however the attempt ends, so a later request can try again.
    struct Idle {
      LanguagePrep* prep;
      std::pair<std::string, std::string> pair;
      ~Idle() {
        std::lock_guard lock(prep->mutex_);
        prep->fetching_.erase(pair);
      }
    };
    {
      Idle idle{this, {src, tgt}};
      try {
        tr->fetch(src, tgt);
      } catch (...) {
        const std::string error = error_text(std::current_exception());
        support::log::warning("fetching %s-%s: %s", src, tgt, error);
        signals_.note("Couldn't get the " + lang_name(src) + " \u2192 " + lang_name(tgt) + " model: " + error);
      }
    }
    retry_waiting();
  });
}

void LanguagePrep::set_translate_job(TranslateJob job) {
  std::lock_guard lock(mutex_);
  translate_job_ = std::move(job);
}

void LanguagePrep::park(LinePtr line, std::shared_ptr<Call> call) {
  std::lock_guard lock(mutex_);
  waiting_.emplace_back(std::move(line), std::move(call));
}

// The parked list is taken out whole under the lock and decided outside it; the kept entries go
// back in front of any line parked meanwhile, so none is lost, doubled or reordered.
void LanguagePrep::retry_waiting() {
  std::vector<ParkedLine> taken;
  TranslateJob job;
  {
    std::lock_guard lock(mutex_);
    taken.swap(waiting_);
    job = translate_job_;
  }
  const TranslatorPtr tr = models_.translator();
  std::vector<ParkedLine> kept;
  for (auto& entry : taken) {
    const std::string lang = entry.first->snapshot().lang;
    if (tr && job && tr->ready(lang, settings_.target_for(lang))) {
      int version = 0;
      entry.first->update([&](LineData& d) {
        d.error.clear();
        version = d.version;
      });
      pool_.submit([job, line = entry.first, version, tr, call = entry.second] { job(line, version, tr, {}, call); });
    } else {
      kept.push_back(std::move(entry));
    }
  }
  {
    std::lock_guard lock(mutex_);
    waiting_.insert(waiting_.begin(), kept.begin(), kept.end());
  }
  state_.live()->retry_waiting();
}

std::vector<ParkedLine> LanguagePrep::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::set<std::pair<std::string, std::string>> LanguagePrep::fetching() const {
  std::lock_guard lock(mutex_);
  return fetching_;
}

void LanguagePrep::wait_retries() { pool_.wait_idle(); }

std::size_t LanguagePrep::retries_pending() const { return pool_.pending(); }

}  // namespace vorlang
