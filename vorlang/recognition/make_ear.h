// The recogniser choice: the local recogniser for an engine level on a device. Two environment
// values override it (a forced Whisper model name, or "parakeet" for every level), and the
// Parakeet model is installed the first time it is needed.
//
//   auto builders = EarBuilders::standard([] { fetchery::parakeet(); });
//   std::unique_ptr<Ear> ear = make_ear(level, hardware.dev, builders);
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "vorlang/recognition/ear.h"

namespace vorlang::recognition {

struct EarBuilders {
  std::function<std::unique_ptr<Ear>(const Device& dev, const std::string& model)> whisper;
  std::function<std::unique_ptr<Ear>()> parakeet;
  std::function<std::filesystem::path()> parakeet_folder;
  std::function<void()> install_parakeet;  // downloads and installs the Parakeet model; throws on failure
  std::string asr;                         // "parakeet": every level is Parakeet
  std::string forced_whisper_model;        // not empty: every level is this Whisper model

  // The real recognisers and the loaded program module's values; `install_parakeet` is the
  // model setup's installer.
  static EarBuilders standard(std::function<void()> install_parakeet);
};

// A new recogniser for `level`; throws std::out_of_range for a level that does not exist, and
// every error of installing or loading.
std::unique_ptr<Ear> make_ear(const std::string& level, const Device& dev, const EarBuilders& builders);

}  // namespace vorlang::recognition
