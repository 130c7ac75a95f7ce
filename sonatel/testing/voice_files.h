// A voice's files for tests, laid out as the catalogue names them: the model, its configuration
// written from JSON, and the model card, in a voice folder such as <data>/models/voices/uk.
// VORLANG_SONATEL_TEST_MODELS names the folder of the tiny voice models made at build time
// ("voice.onnx", "voice_nosid.onnx").
//
//   sonatel::testing::write_voice(data / "models/voices/uk", sonatel::testing::small_config(),
//                                 std::filesystem::path(VORLANG_SONATEL_TEST_MODELS) / "voice.onnx");
//
// Thread rules: plain functions.
#pragma once

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/json.h"

namespace sonatel::testing {

inline const std::string MODEL_NAME = "uk_UA-ukrainian_tts-medium.onnx";

// A configuration with a small Cyrillic map (а 5, б 6, в 7, space 3, "." 8) and no pad, begin or end.
inline support::Json small_config() {
  return support::Json{{"audio", {{"sample_rate", 22050}}},
                       {"phoneme_id_map", {{"а", {5}}, {"б", {6, 99}}, {"в", {7}}, {" ", {3}}, {".", {8}}, {"ab", {9}}}},
                       {"inference", {{"noise_scale", 0.5}, {"length_scale", 1.2}, {"noise_w", 0.7}}},
                       {"num_speakers", 3}};
}

// Puts the voice's files into `folder`: `model` copied as the model (empty: a placeholder).
inline void write_voice(const std::filesystem::path& folder, const support::Json& config,
                        const std::filesystem::path& model = {}) {
  std::filesystem::create_directories(folder);
  if (model.empty()) {
    support::write_file_atomic(folder / MODEL_NAME, "not a model");
  } else {
    std::filesystem::copy_file(model, folder / MODEL_NAME, std::filesystem::copy_options::overwrite_existing);
  }
  support::write_file_atomic(folder / (MODEL_NAME + ".json"), support::dump_json(config));
  support::write_file_atomic(folder / "MODEL_CARD", "card");
}

}  // namespace sonatel::testing
