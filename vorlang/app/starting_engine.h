// What the pages see of the engine while this build has no engine wired in: the start phase and
// its problem, the saved settings, the audio devices and the recordings folder. Anything that
// needs the engine answers that it is not there yet. The engine's own adapter replaces it.
//
//   vorlang::StartingEngine engine(bus, outdir, load_settings(), updates);
//   vorlang::web::PageServer parts{bus, engine, lifeline, page};
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "vorlang/config/bus.h"
#include "vorlang/web/web_engine.h"

namespace vorlang {

inline constexpr const char* ENGINE_NOT_HERE = "This build has no interpretation engine yet.";

class StartingEngine : public web::WebEngine {
 public:
  // `updates`: the update control, or null without an update component.
  StartingEngine(Bus& bus, std::filesystem::path outdir, support::Json settings, web::UpdateControl* updates);

  // The start failed with `problem`: the pages show it.
  void fail(const std::string& problem);
  void set_stopping() { stopping_ = true; }

  bool stopping() override { return stopping_; }
  support::Json status() override;
  support::Json settings_state() override;
  support::Json call_state() override;
  support::Json settings() override;
  std::vector<LineData> lines() override { return {}; }
  std::filesystem::path outdir() override { return outdir_; }
  std::string call_name() override { return ""; }
  void open_folder(const std::filesystem::path& folder) override;
  void set_paused(bool paused) override { paused_ = paused; }
  bool paused() override { return paused_; }
  void send_status() override { bus_.send(status()); }
  void request_call_start() override {}
  void end_call() override { bus_.send(call_state()); }
  void set_speaker(std::int64_t, std::int64_t) override {}
  void apply_settings(const support::Json& body) override;
  void save_settings() override {}
  void set_level(const std::string&) override {}
  void fetch_gpu_pack() override {}
  support::Json gpu_pack_state() override { return nullptr; }
  std::vector<std::string> input_devices() override;
  std::vector<std::string> output_devices() override;
  support::Json computer_devices() override { return nullptr; }
  std::string say_test(const std::string&, const std::string&) override { return ENGINE_NOT_HERE; }
  std::vector<std::string> languages() override;
  std::string target_for(const std::string& source) override { return source == "en" ? "es" : "en"; }
  std::vector<std::string> context() override { return {}; }
  support::Json draft_reply(const std::string&, const std::vector<std::string>&, const std::string&,
                            const std::string&) override;
  support::Json glossary_terms(const std::string&) override { return support::Json::array(); }
  web::UpdateControl* updates() override { return updates_; }
  web::PhoneControl* phone() override { return nullptr; }

 private:
  Bus& bus_;
  const std::filesystem::path outdir_;
  web::UpdateControl* updates_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> paused_{false};
  mutable std::mutex mutex_;
  support::Json settings_;
  std::string problem_;
};

}  // namespace vorlang
