#include "fetchery/setup.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "fetchery/catalogue.h"
#include "fetchery/fetch.h"
#include "fetchery/opus.h"
#include "fetchery/parakeet.h"
#include "support/install/staging.h"

namespace fetchery {
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "usage: fetchery [-h] [--whisper] [--parakeet]\n";
constexpr const char* kHelp =
    "\noptions:\n"
    "  -h, --help  show this help message and exit\n"
    "  --whisper   also download the Whisper model large-v3\n"
    "  --parakeet  also install the Parakeet model\n";

void run_steps(bool whisper, bool with_parakeet, const SetupHooks& hooks, const Context& context) {
  const Settings& current = context.settings;
  // The folder itself only: a missing parent means a wrong data folder, not one to invent.
  fs::create_directory(current.models);
  // Installs a killed run left half-swapped are finished or rolled back first.
  support::recover_installs(current.models);
  for (auto name : OPUS) {
    std::string p(name);
    opus(context, p, current.tatoeba() + *pair_archive(p));
  }
  fs::path speaker = current.models / "speaker.onnx";
  if (fs::exists(speaker)) {
    std::cout << "speaker: present" << std::endl;
  } else {
    std::cout << "speaker: fetching" << std::endl;
    fetch(current, current.speaker_url(), speaker);
  }
  if (with_parakeet) parakeet(context);
  if (whisper) {
    std::cout << "whisper large-v3: fetching (skips if cached)" << std::endl;
    if (!hooks.fetch_whisper) throw std::runtime_error("this build cannot download Whisper models");
    hooks.fetch_whisper("large-v3");
  }
  std::cout << "models ready" << std::endl;
}

}  // namespace

int setup(const std::vector<std::string>& args, const SetupHooks& hooks, const Context& context) {
  bool whisper = false;
  bool with_parakeet = false;
  std::vector<std::string> unknown;
  for (const auto& arg : args) {
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage << kHelp << std::flush;
      return 0;
    }
    if (arg == "--whisper") {
      whisper = true;
    } else if (arg == "--parakeet") {
      with_parakeet = true;
    } else {
      unknown.push_back(arg);
    }
  }
  if (!unknown.empty()) {
    std::string listed;
    for (const auto& arg : unknown) listed += (listed.empty() ? "" : " ") + arg;
    std::cerr << kUsage << "fetchery: error: unrecognized arguments: " << listed << std::endl;
    return 2;
  }
  try {
    run_steps(whisper, with_parakeet, hooks, context);
  } catch (const std::exception& error) {
    std::cout << std::flush;
    std::cerr << "fetchery: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace fetchery
