// The engine as the pages and the start see it: the page server's view of the engine and its
// live call pipeline, and the guarded preparation over the real translators and recognisers.
//
//   vorlang::EnginePages pages(listener, pipeline, updates);
//   vorlang::web::PageServer parts{bus, pages, lifeline, page};
//   vorlang::EnginePreparation preparation(listener, module);
//   std::string label = vorlang::prepare(options, preparation, module.DATA / ".env");
#pragma once

#include <atomic>
#include <memory>

#include "vorlang/app/preparation.h"
#include "vorlang/engine/listener.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/web/web_engine.h"

namespace vorlang {

struct Module;

// Most page calls forward to the engine's state, settings, events or GPU support, or to the live
// pipeline. The class itself holds only the stop flag, the phone control and the update control.
class EnginePages : public web::WebEngine {
 public:
  // Keeps references to the engine and the pipeline, so both must outlive the pages; updates is
  // handed back unchanged by updates().
  EnginePages(Listener& engine, live::LivePipeline& pipeline, web::UpdateControl* updates)
      : engine_(engine), pipeline_(pipeline), updates_(updates) {}

  // A one-way flag: this class never clears it, and stopping() reports it.
  void set_stopping() { stopping_ = true; }
  // The phone link's control, once the link is made (live mode only).
  void set_phone(web::PhoneControl* phone) { phone_ = phone; }

  bool stopping() override { return stopping_; }
  support::Json status() override { return engine_.events().status_event(); }
  support::Json settings_state() override { return engine_.events().settings_event(); }
  support::Json call_state() override { return engine_.events().call_event(); }
  // Returns a copy of the current settings JSON, not a reference into them.
  support::Json settings() override { return *engine_.settings().current(); }
  std::vector<LineData> lines() override;
  std::filesystem::path outdir() override { return engine_.outdir; }
  std::string call_name() override;
  void open_folder(const std::filesystem::path& folder) override;
  void set_paused(bool paused) override { engine_.state().set_paused(paused); }
  bool paused() override { return engine_.state().paused(); }
  void send_status() override { engine_.events().send_status(); }
  std::string request_call_start() override;
  void end_call() override;
  void set_speaker(std::int64_t seq, std::int64_t speaker) override;
  void apply_settings(const support::Json& body) override { engine_.apply_settings(body); }
  std::string save_settings() override { return engine_.settings().save(); }
  std::string set_level(const std::string& level) override;
  void fetch_gpu_pack() override { engine_.gpu().fetch(); }
  support::Json gpu_pack_state() override { return engine_.gpu().state(); }
  std::vector<std::string> input_devices() override;
  std::vector<std::string> output_devices() override;
  // No computer device list here; the page gets a JSON null.
  support::Json computer_devices() override { return nullptr; }
  std::string say_test(const std::string& device, const std::string& lang) override {
    return pipeline_.speech().say_test(device, lang);
  }
  std::vector<std::string> languages() override { return engine_.settings().langs(); }
  std::string target_for(const std::string& source) override { return engine_.settings().target_for(source); }
  std::vector<std::string> context() override { return engine_.events().context(); }
  support::Json draft_reply(const std::string& text, const std::vector<std::string>& context, const std::string& source,
                            const std::string& target) override;
  support::Json glossary_terms(const std::string& text) override;
  web::UpdateControl* updates() override { return updates_; }
  web::PhoneControl* phone() override { return phone_; }

 private:
  Listener& engine_;
  live::LivePipeline& pipeline_;
  web::UpdateControl* updates_;
  std::atomic<bool> stopping_{false};
  // Null until set_phone is called, so phone() answers null before the link is made; held
  // atomically, so setting and reading it need no lock.
  std::atomic<web::PhoneControl*> phone_{nullptr};
};

// The preparation over the program's own translators, hardware and recognisers.
class EnginePreparation : public Preparation {
 public:
  // Keeps references to the engine, the module and the options, so all three must outlive the
  // preparation; options_ is read again in after_attach.
  EnginePreparation(Listener& engine, const Module& module, const Options& options)
      : engine_(engine), module_(module), options_(options) {}

  void cuda_setup() override {}  // done by main before any thread started
  std::map<std::string, std::string> load_env() override;
  void make_local_translator() override;
  void make_cloud_translator(const std::string& key) override;
  void make_cloud_recogniser(const std::string& key) override;
  LevelChoice make_hardware() override;
  // Any non-empty forced Whisper model name in the engine's services counts as forced.
  bool forced_whisper_model() override { return !engine_.services.forced_whisper_model.empty(); }
  std::vector<std::string> call_languages() override { return engine_.settings().langs(); }
  void make_recogniser(const std::string& level) override;
  std::string attach() override;
  void after_attach(bool local_recogniser) override;
  std::string models_advice(bool translation) override;

 private:
  Listener& engine_;
  const Module& module_;
  const Options& options_;
  // Filled by make_local_translator and make_cloud_translator, each appending a named entry, and
  // handed to the engine in attach.
  TranslatorTable translators_;
  HardwarePtr hardware_;
  std::string level_;
  // Set by either recogniser maker; the later call replaces the earlier ear.
  std::shared_ptr<Ear> ear_;
};

}  // namespace vorlang
