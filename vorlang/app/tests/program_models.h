// Generated models and audio for the real program: tiny random-weight Marian pairs in the data
// folder's models folder, a tiny Whisper model made for the recognition tests in a model cache
// there (one that ends each phrase's text after three words, so a decode never runs to the
// length limit), and a warbling recording. The words are noise; the paths through the program
// are real.
//
//   put_models(data);                         // then run with RIRAZOZADEZ_WHISPER_MODEL=tiny and
//   write_recording(data / "call.wav");       // HF_HUB_CACHE=<data>/hf
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "inference/marian/convert.h"
#include "inference/marian/testing/test_archive.h"
#include "support/testing/wav_builder.h"

namespace vorlang::app_testing {

namespace fs = std::filesystem;

// Generated translation models in the data folder's models folder.
inline void put_translation_models(const fs::path& data) {
  inference::marian::testing::make_archive(data / "archive");
  for (const char* pair : {"es-en", "en-es"}) inference::marian::convert_opus_mt(data / "archive", data / "models" / pair);
}

// A data folder whose model cache and models folder hold generated models.
inline void put_models(const fs::path& data) {
  put_translation_models(data);
  const fs::path repo = data / "hf" / "models--ggerganov--whisper.cpp";
  fs::create_directories(repo / "refs");
  fs::create_directories(repo / "snapshots" / "r1");
  std::ofstream(repo / "refs" / "main") << "r1";
  fs::copy_file(APP_WHISPER_MODEL, repo / "snapshots" / "r1" / "ggml-tiny-q8_0.bin");
}

// `seconds` of a warbling tone with pauses, at 16 kHz.
inline void write_recording(const fs::path& file, int seconds = 3) {
  std::vector<int16_t> samples;
  for (int i = 0; i < 16000 * seconds; ++i) {
    const double t = i / 16000.0;
    const bool voiced = std::fmod(t, 1.0) < 0.6;
    samples.push_back(voiced ? static_cast<int16_t>(8000 * std::sin(2 * M_PI * (180 + 40 * std::sin(9 * t)) * t)) : 0);
  }
  support::testing::write_wav(file, samples, 16000);
}

// The environment that makes the program use the generated models and fetch nothing.
inline std::vector<std::pair<std::string, std::string>> model_env(const fs::path& data) {
  return {{"RIRAZOZADEZ_WHISPER_MODEL", "tiny"}, {"HF_HUB_CACHE", (data / "hf").string()}, {"RIRAZOZADEZ_PREFETCH", "0"}};
}

}  // namespace vorlang::app_testing
