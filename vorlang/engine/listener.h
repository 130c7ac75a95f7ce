// The interpretation engine: the one object that holds the models, settings, state, threads,
// queues and locks of the running program. This half covers construction and phase, settings
// application, recognition levels and model switching, language preparation, the GPU support
// pack, the "settings", "status", "call" and "note" events, and `attach`. The live call
// pipeline (inputs, audio loops, worker, lines, calls) lives in vorlang/engine/live: the engine
// reads its state through LiveView, and it reaches the engine through its own host interface.
//
//   Listener engine(bus, glossary, outdir, load_settings(), services);
//   engine.attach(ear, {{"local", local}, {"claude", claude}}, hw, "base");
//   engine.apply_settings(posted);           // from a page request thread
//   engine.set_level("small");               // returns at once; "load-model" builds it
//
// Lock table, in lock order (a thread holding one lock takes only locks of later rows):
//   level_lock    held by a "load-model" thread from its superseded test to its events.
//   apply_mu_     serialises apply_settings, _build_outputs, every in-place settings key write
//                 and save_settings; held while a whole new settings object is built and published.
//   settings_mu_  the settings pointer (readers copy it).
//   model_mu_     ear, hw, level, translators (one consistent snapshot).
//   switch_mu_    loading, loading_hw, loading_msg.
//   state_mu_     phase, problem, updates, fake_out, the live view and the translate job.
//   outputs_mu_   outputs;  speakers_mu_ speakers.
//   fetch_mu_     fetching, waiting.
//   cache_mu_     gpus, nvidia (each refreshed outside the lock and stored whole).
// The rows from settings_mu_ down are leaves: nothing is called while one is held.
// Atomics without a lock: paused, prefetching, pack_asked, auto_pack, _behind.
// The live pipeline's own state (inputs, call, lines, work queue, display delays) is guarded
// by the pipeline and read here through LiveView.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/sync.h"
#include "vorlang/audio/input.h"
#include "vorlang/config/bus.h"
#include "vorlang/config/hardware.h"
#include "vorlang/config/line.h"
#include "vorlang/engine/background.h"
#include "vorlang/engine/live/task_pool.h"
#include "vorlang/engine/live_view.h"
#include "vorlang/engine/services.h"
#include "vorlang/output/rendered.h"
#include "vorlang/recordings/call.h"
#include "vorlang/translation/glossary.h"
#include "vorlang/translation/translator.h"

namespace pairwave {
class Pairwave;  // the phone link
}  // namespace pairwave

namespace vorlang {

using TranslatorPtr = std::shared_ptr<Translator>;
using TranslatorTable = std::vector<std::pair<std::string, TranslatorPtr>>;  // in the order made
using SettingsPtr = std::shared_ptr<const support::Json>;
using HardwarePtr = std::shared_ptr<const Hardware>;
using OutputList = std::vector<std::shared_ptr<SpokenOutput>>;
using ParkedLine = std::pair<LinePtr, std::shared_ptr<Call>>;

// The model in use: recogniser, hardware and level, read as one.
struct ModelState {
  std::shared_ptr<Ear> ear;
  HardwarePtr hw;
  std::string level;
  TranslatorTable translators;
};

// The pending model switch.
struct PendingSwitch {
  std::string loading;
  HardwarePtr loading_hw;
  std::string loading_msg;
};

class Listener {
 public:
  // `settings` as read from the settings file, not yet cleaned. Applies it (speakers and
  // outputs are built; no input is opened). Errors reach the caller.
  Listener(std::shared_ptr<Bus> bus, std::shared_ptr<Glossary> glossary, std::filesystem::path outdir,
           const support::Json& settings, EngineServices services, std::shared_ptr<LiveView> live = nullptr);
  ~Listener();  // waits for the engine's background threads (tests and an orderly end)
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // ---- construction and phase (listener.cpp) ----
  void _mt_follow();
  void problem_note(const std::string& text);
  void fail(const std::string& problem);
  TranslatorPtr translator() const;
  std::string label() const;
  std::string phase() const;
  std::string problem() const;

  // ---- settings application (settings_apply.cpp) ----
  // Applies the whole object, or throws having changed nothing when the speaker model or an
  // output cannot be built.
  void apply_settings(const support::Json& settings);
  // The input layout summary: equal summaries open the same inputs.
  static support::Json _layout(const support::Json& s);
  void _build_outputs();
  std::vector<std::string> names() const;
  std::vector<std::string> langs() const;
  std::string target_for(const std::string& src) const;
  // The settings in force (a complete, immutable object).
  SettingsPtr settings() const;
  // A text setting in force; "" before the first application or when it is not text.
  std::string setting(const char* key) const;
  // Changes keys of the settings in force: a new object is made, changed and published.
  void edit_settings(const std::function<void(support::Json&)>& change);
  // Writes the settings in force to the settings file. Serialised with every change, so an
  // older object is never written after a newer one.
  // Answers why the settings could not be saved, "" when they were.
  std::string save_settings();

  // ---- recognition levels and model switching (model_switch.cpp) ----
  std::vector<std::string> levels_now() const;
  void set_level(const std::string& level);
  void set_gpu(const std::string& choice);
  void _load(const std::string& level, HardwarePtr hw);
  void _prefetch();
  ModelState model() const;
  PendingSwitch pending() const;

  // ---- language preparation (languages.cpp) ----
  void _prepare_languages();
  void _fetch_async(TranslatorPtr tr, const std::string& src, const std::string& tgt);
  void _retry_waiting();
  // The live pipeline parks a line whose translation model is missing.
  void park(LinePtr line, std::shared_ptr<Call> call);
  std::vector<ParkedLine> waiting() const;
  std::set<std::pair<std::string, std::string>> fetching() const;

  // ---- GPU support pack (gpu_pack.cpp) ----
  support::Json gpu_pack_state();
  void fetch_gpu_pack();
  void auto_gpu_pack();
  void _pack_ready();

  // ---- settings event (settings_event.cpp) ----
  support::Json settings_state();
  std::vector<Device> cards();

  // ---- status, call and context (state_events.cpp) ----
  support::Json status() const;
  void send_status();
  std::string mic_problem() const;
  support::Json call_state() const;
  std::vector<std::string> context() const;

  // ---- engine start (attach.cpp) ----
  void attach(std::shared_ptr<Ear> ear, TranslatorTable translators, HardwarePtr hw = nullptr,
              const std::string& level = "");
  // The progress notes' text: "Downloading <label> (first time only): <percent>%".
  static std::string progress_text(const std::string& label, double fraction);

  // ---- fields the live pipeline, the web interface and start-up use ----
  std::shared_ptr<LiveView> live() const;
  void set_live(std::shared_ptr<LiveView> live);
  // The live pipeline's translation job, run on the pool for a parked line whose model came:
  // (line, its version, translator, recent lines, call).
  using TranslateJob = std::function<void(LinePtr, int, TranslatorPtr, std::vector<std::string>, std::shared_ptr<Call>)>;
  void set_translate_job(TranslateJob job);
  OutputList outputs() const;
  std::shared_ptr<Speakers> speakers() const;
  void set_speakers(std::shared_ptr<Speakers> speakers);
  void set_updates(std::shared_ptr<UpdateComponent> updates);
  // The callbacks start-up hands to the update component it makes (update_link.cpp).
  UpdateCallbacks update_callbacks();
  std::shared_ptr<UpdateComponent> updates() const;
  void set_fake_out(std::optional<std::filesystem::path> folder);
  live::TaskPool& pool() { return *pool_; }
  // Waits until every background thread of the engine (and the pool) is idle. For tests.
  void wait_idle();

  // Plain fields (thread-safe types, or set once before other threads look).
  const std::shared_ptr<Bus> bus;
  const std::shared_ptr<Glossary> glossary;
  const std::filesystem::path outdir;
  const EngineServices services;
  std::mutex level_lock;
  std::atomic<bool> paused{false};
  std::atomic<bool> prefetching{false};
  std::atomic<bool> pack_asked{false};
  std::atomic<bool> auto_pack{false};
  std::atomic<int64_t> _behind{0};
  const std::shared_ptr<Rendered> rendered;
  const std::shared_ptr<VoiceLookup> voices;
  std::shared_ptr<GpuPackDownload> pack;  // set by the constructor only
  std::shared_ptr<pairwave::Pairwave> phone;  // set by start-up before the phone link starts

 private:
  void send_settings();
  OutputList make_outputs(const support::Json& s);  // under apply_mu_
  void replace_outputs(OutputList next);             // under apply_mu_
  void load_thread(const std::string& level, HardwarePtr hw);
  void prepare_thread();
  static std::string level_label(const std::string& level);

  mutable std::mutex apply_mu_;
  mutable std::mutex settings_mu_;
  SettingsPtr settings_;
  mutable std::mutex model_mu_;
  ModelState model_;
  mutable std::mutex switch_mu_;
  PendingSwitch pending_;
  mutable std::mutex state_mu_;
  std::string phase_ = "starting";
  std::string problem_;
  std::shared_ptr<UpdateComponent> updates_;
  std::optional<std::filesystem::path> fake_out_;
  std::shared_ptr<LiveView> live_;
  TranslateJob translate_job_;
  mutable std::mutex outputs_mu_;
  OutputList outputs_;
  mutable std::mutex speakers_mu_;
  std::shared_ptr<Speakers> speakers_;
  mutable std::mutex fetch_mu_;
  std::set<std::pair<std::string, std::string>> fetching_;
  std::vector<ParkedLine> waiting_;
  mutable std::mutex cache_mu_;
  std::pair<double, std::vector<Device>> gpus_{0.0, {}};
  std::pair<double, support::Json> nvidia_{0.0, support::Json::array()};

  // Declared last, so destroyed first; the destructor waits for both before any field goes.
  BackgroundThreads threads_;
  std::unique_ptr<live::TaskPool> pool_;
};

}  // namespace vorlang
