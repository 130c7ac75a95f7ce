/*
 * Stands in for the engine before one exists. Status, settings and call answers are built from the
 * saved settings, the recordings folder and an optional start problem, all read under one mutex.
 * Actions that need an engine either throw ENGINE_NOT_HERE or do nothing. fail stores the problem
 * and then broadcasts the status, which moves the pages from "starting" to "error".
 */
#include "vorlang/app/starting_engine.h"

#include "platforms/power.h"
#include "vorlang/audio/device/devices.h"

namespace vorlang {

using support::Json;

StartingEngine::StartingEngine(Bus& bus, std::filesystem::path outdir, Json settings, web::UpdateControl* updates)
    : bus_(bus), outdir_(std::move(outdir)), updates_(updates), settings_(std::move(settings)) {}

void StartingEngine::fail(const std::string& problem) {
  {
    // The lock is released before send_status, which locks the same non-recursive mutex again
    // through status(); holding it there would deadlock.
    std::lock_guard lock(mutex_);
    problem_ = problem;
  }
  send_status();
}

Json StartingEngine::status() {
  std::lock_guard lock(mutex_);
  // An empty problem means the start is still running; any non-empty one switches the phase to
  // "error".
  return {{"type", "status"}, {"phase", problem_.empty() ? "starting" : "error"}, {"problem", problem_},
          {"paused", paused_.load()}, {"mic", ""}, {"label", ""}, {"loading", ""}, {"behind", 0}, {"lag", 0}};
}

Json StartingEngine::settings_state() {
  std::lock_guard lock(mutex_);
  // "update" is null when no update control was given.
  return {{"type", "settings"}, {"settings", settings_}, {"levels", Json::array()}, {"level", ""},
          {"loading", ""},      {"translators", Json::array()}, {"gpus", Json::array()}, {"auto_gpu", "CPU"},
          {"gpu_pack", nullptr}, {"update", updates_ ? updates_->state() : Json(nullptr)}, {"label", ""}};
}

Json StartingEngine::call_state() {
  std::lock_guard lock(mutex_);
  // "keep" falls back to "all" when the saved settings have no such key.
  return {{"type", "call"}, {"active", false}, {"name", ""}, {"started", 0}, {"folder", outdir_.string()},
          {"replay", false}, {"keep", settings_.value("keep", Json("all"))}};
}

Json StartingEngine::settings() {
  std::lock_guard lock(mutex_);
  return settings_;
}

void StartingEngine::open_folder(const std::filesystem::path& folder) { platforms::open_folder(folder); }

void StartingEngine::apply_settings(const Json&) { throw std::runtime_error(ENGINE_NOT_HERE); }

std::vector<std::string> StartingEngine::input_devices() { return vorlang::input_devices(); }

std::vector<std::string> StartingEngine::output_devices() { return vorlang::output_devices(); }

std::vector<std::string> StartingEngine::languages() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // A missing "languages" list yields no languages, and non-string entries in it are skipped.
  for (const auto& code : settings_.value("languages", Json::array())) {
    if (code.is_string()) out.push_back(code.get<std::string>());
  }
  return out;
}

Json StartingEngine::draft_reply(const std::string&, const std::vector<std::string>&, const std::string&,
                                 const std::string&) {
  throw std::runtime_error(ENGINE_NOT_HERE);
}

}  // namespace vorlang
