// A scripted engine for tests of the page server (and for the page's browser test): it holds
// plain state that the test sets, answers from it, and records every call it receives.
//
//   vorlang::web::testing::FakeWebEngine engine(recordings_dir);
//   engine.set_call("call-1");
//   ... POST /pause {"paused": true} ...
//   EXPECT_EQ(engine.calls(), (std::vector<std::string>{"set_paused true", "send_status"}));
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vorlang/config/bus.h"
#include "vorlang/web/web_engine.h"

namespace vorlang::web::testing {

class FakeUpdates : public UpdateControl {
 public:
  support::Json state() override;
  void set_later() override;
  void check_now() override;
  std::string restart() override;

  std::string refuse_restart;  // the restart's answer
  bool later = false;
  int checks = 0;
  int restarts = 0;
};

class FakePhone : public PhoneControl {
 public:
  support::Json state() override;
  support::Json set(const support::Json& change) override;

  support::Json last_change;
  bool on = false;
};

class FakeWebEngine : public WebEngine {
 public:
  // `bus`, when given, receives the "status", "call" and "settings" events the engine sends.
  explicit FakeWebEngine(std::filesystem::path outdir, Bus* bus = nullptr);

  // Scripting.
  void set_call(const std::string& name);  // "" ends it
  void put_line(LineData line);            // adds or replaces by seq, and sends it as a live "line"
  void set_stopping(bool stopping) { stopping_ = stopping; }
  void set_translator(bool present) { translator_ = present; }
  void set_failing(const std::string& operation) { failing_ = operation; }  // that call throws
  // set_level answers this ("loading" unless told).
  void set_level_pick(const std::string& pick) {
    std::lock_guard guard(lock_);
    level_pick_ = pick;
  }
  // save_settings answers this reason ("" : saved).
  void set_save_failure(const std::string& why) {
    std::lock_guard guard(lock_);
    save_failure_ = why;
  }
  // request_call_start answers this reason and starts nothing ("" : calls start).
  void refuse_calls(const std::string& why) {
    std::lock_guard guard(lock_);
    call_refusal_ = why;
  }
  std::vector<std::string> calls() const;
  void clear_calls();

  FakeUpdates update_control;
  FakePhone phone_control;
  bool has_updates = false;
  bool has_phone = false;

  // WebEngine.
  bool stopping() override { return stopping_; }
  support::Json status() override;
  support::Json settings_state() override;
  support::Json call_state() override;
  support::Json settings() override;
  std::vector<LineData> lines() override;
  std::filesystem::path outdir() override { return outdir_; }
  std::string call_name() override;
  void open_folder(const std::filesystem::path& folder) override;
  void set_paused(bool paused) override;
  bool paused() override;
  void send_status() override;
  std::string request_call_start() override;
  void end_call() override;
  void set_speaker(std::int64_t seq, std::int64_t speaker) override;
  void apply_settings(const support::Json& body) override;
  std::string save_settings() override;
  std::string set_level(const std::string& level) override;
  void fetch_gpu_pack() override;
  support::Json gpu_pack_state() override;
  std::vector<std::string> input_devices() override;
  std::vector<std::string> output_devices() override;
  support::Json computer_devices() override;
  std::string say_test(const std::string& device, const std::string& lang) override;
  std::vector<std::string> languages() override;
  std::string target_for(const std::string& source) override;
  std::vector<std::string> context() override;
  support::Json draft_reply(const std::string& text, const std::vector<std::string>& context,
                            const std::string& source, const std::string& target) override;
  support::Json glossary_terms(const std::string& text) override;
  UpdateControl* updates() override { return has_updates ? &update_control : nullptr; }
  PhoneControl* phone() override { return has_phone ? &phone_control : nullptr; }

 private:
  void record(const std::string& call);
  void send(const support::Json& event);

  std::filesystem::path outdir_;
  Bus* bus_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> translator_{true};
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::string failing_;
  std::string save_failure_;
  std::string level_pick_ = "loading";
  std::string call_refusal_;
  std::string call_;
  double call_started_ = 0.0;
  bool paused_ = false;
  support::Json settings_;
  std::map<std::int64_t, LineData> lines_;
};

}  // namespace vorlang::web::testing
