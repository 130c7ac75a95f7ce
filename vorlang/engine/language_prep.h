// Language preparation: what the call's languages need (a level that hears them all, the local
// translation models of every direction, the output voices) is readied in the background; each
// translation pair downloads on its own thread. Lines the live pipeline parked while their
// model was missing are handed back to its translation job after each attempt.
//
//   LanguagePrep languages(settings, models, state, signals, voices, threads);
//   languages.set_translate_job(job);            // the pipeline's, once it is made
//   languages.prepare();                         // returns at once
//   languages.park(line, call);                  // a line whose model is being fetched
//
// Locks: mutex_ guards the pairs being fetched, the parked lines and the translation job; a
// leaf of the engine's lock order (vorlang/live/lock_order.h). Retried lines are translated on the part's
// own pool ("mt-pool"). Every public function is safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/sync.h"
#include "vorlang/config/line.h"
#include "vorlang/engine/background.h"
#include "vorlang/engine/engine_signals.h"
#include "vorlang/engine/engine_state.h"
#include "vorlang/engine/model_switcher.h"
#include "vorlang/engine/settings_store.h"
#include "vorlang/live/lock_order.h"
#include "vorlang/live/task_pool.h"
#include "vorlang/recordings/call.h"

namespace vorlang {

using ParkedLine = std::pair<LinePtr, std::shared_ptr<Call>>;

class LanguagePrep {
 public:
  // The live pipeline's translation job, run on the pool for a parked line whose model came:
  // (line, its version, translator, recent lines, call).
  using TranslateJob =
      std::function<void(LinePtr, int, TranslatorPtr, std::vector<std::string>, std::shared_ptr<Call>)>;

  LanguagePrep(SettingsStore& settings, ModelSwitcher& models, EngineState& state, EngineSignals& signals,
               std::shared_ptr<VoiceLookup> voices, BackgroundThreads& threads);
  LanguagePrep(const LanguagePrep&) = delete;
  LanguagePrep& operator=(const LanguagePrep&) = delete;

  // Readies what the call's languages need, on a "prepare-languages" thread.
  void prepare();
  // Downloads one translation pair on its own thread, unless it is being fetched already.
  void fetch_async(TranslatorPtr tr, const std::string& src, const std::string& tgt);
  void set_translate_job(TranslateJob job);
  // Keeps a line whose translation model is missing until a download ends.
  void park(LinePtr line, std::shared_ptr<Call> call);
  // Hands every parked line whose translation is ready to the translation job; keeps the rest.
  void retry_waiting();
  std::vector<ParkedLine> waiting() const;
  std::set<std::pair<std::string, std::string>> fetching() const;
  // Waits until no handed-back line waits for or runs its translation.
  void wait_retries();
  std::size_t retries_pending() const;

 private:
  void prepare_thread();
  void keep_a_usable_level();

  SettingsStore& settings_;
  ModelSwitcher& models_;
  EngineState& state_;
  EngineSignals& signals_;
  const std::shared_ptr<VoiceLookup> voices_;
  BackgroundThreads& threads_;

  mutable support::RankedMutex mutex_{lock_order::leaf, "LanguagePrep"};
  std::set<std::pair<std::string, std::string>> fetching_;
  std::vector<ParkedLine> waiting_;
  TranslateJob translate_job_;
  live::TaskPool pool_{"mt-pool", 4};
};

}  // namespace vorlang
