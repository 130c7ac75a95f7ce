// The guarded part of the start: translators, the recogniser and its level, then the engine is
// handed them. The order, the three texts the user may see and the level rule are written here
// once; the real translators, recognisers and engine plug in behind Preparation.
//
//   std::string label = vorlang::prepare(options, preparation, module.DATA / ".env", replay);
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorlang/app/options.h"

namespace vorlang {

// The models are fetched into the data folder, which installing the program again leaves as it was:
// the one remedy is the fetch that models_advice names.
inline constexpr const char* TRANSLATION_MISSING = "The translation models are missing.";
inline constexpr const char* NO_SPEECH_MODEL = "No speech model installed. Install Sprevo again.";

// What the user is told when the cloud recogniser is chosen without its key.
std::string missing_gemini_key(const std::filesystem::path& key_file);

// A translator that cannot be made because its files are missing or a library it needs cannot
// be loaded: start-up goes on without it.
struct TranslatorUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The machine's recogniser levels as start-up needs them.
struct LevelChoice {
  std::vector<std::string> levels;  // usable here, in table order
  std::string chosen;               // the hardware's choice for the "effort" setting
  std::string fallback;             // the hardware's default level
};

class Preparation {
 public:
  virtual ~Preparation() = default;
  virtual void cuda_setup() = 0;
  virtual std::map<std::string, std::string> load_env() = 0;
  // Each throws TranslatorUnavailable when it cannot be had; other errors fail the start.
  virtual void make_local_translator() = 0;
  virtual void make_cloud_translator(const std::string& key) = 0;
  virtual void make_cloud_recogniser(const std::string& key) = 0;
  // The hardware for the "gpu" setting, and its levels for the "effort" setting.
  virtual LevelChoice make_hardware() = 0;
  virtual bool forced_whisper_model() = 0;  // a Whisper model is named by the environment
  virtual std::vector<std::string> call_languages() = 0;
  virtual void make_recogniser(const std::string& level) = 0;
  // Hands everything to the engine; returns its label.
  virtual std::string attach() = 0;
  // After attach: the GPU-pack timer (local recogniser, live only), the test inputs and
  // "--device" written into the settings.
  virtual void after_attach(bool local_recogniser) = 0;
  // What a start without its models adds to the text it fails with: which models are missing and
  // how they are fetched ("" for nothing). `translation`: no translator could be made.
  virtual std::string models_advice(bool /*translation*/) { return {}; }
};

// Runs the preparation; returns the engine's label. Throws with the text for the user. Without
// any translator the local recogniser is not even made: its first download is large, and the
// start would fail after it anyway.
std::string prepare(const Options& options, Preparation& preparation, const std::filesystem::path& key_file);

// The level to start: `chosen`, except that Parakeet (which hears European languages only) gives
// way when a call language is not European and another level is usable: the default when it is
// one of the others, else "base" when it is, else the last of them.
std::string start_level(const LevelChoice& choice, const std::vector<std::string>& langs);

}  // namespace vorlang
