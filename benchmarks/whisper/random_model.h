// Real-size Whisper models with random 8-bit weights for the benchmarks, written by the tests'
// own generator (WHISPER_MODEL_SCRIPT, defined by each benchmark target) once per process.
// Their detection finds Spanish in any audio, clearly, as a real model finds the language
// spoken: otherwise every language is about as likely, the top one can change with the
// threads a decode was granted, and a detected phrase would be decoded twice.
//
//   for (const auto& size : bench::WHISPER_SIZES) {
//     auto model = inference::whisper::Model::load(bench::random_whisper_model(size), {.threads = 4});
//   }
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "support/process.h"
#include "support/testing/temp_dir.h"

namespace bench {

struct WhisperSize {
  const char* name;
  int state, heads, layers;
};
inline constexpr WhisperSize WHISPER_SIZES[] = {{"base", 512, 8, 6}, {"small", 768, 12, 12}};

inline constexpr int SPANISH = 3;  // whisper's language index of "es"

inline std::filesystem::path random_whisper_model(const WhisperSize& s) {
  static support::testing::TempDir dir;
  static std::map<std::string, std::filesystem::path> made;
  if (auto it = made.find(s.name); it != made.end()) return it->second;
  const auto path = dir / (std::string(s.name) + ".bin");
  const auto result = support::run_process(
      {"/usr/bin/python3", WHISPER_MODEL_SCRIPT, path.string(), "--ftype", "q8_0", "--state", std::to_string(s.state),
       "--heads", std::to_string(s.heads), "--layers", std::to_string(s.layers), "--language", std::to_string(SPANISH)},
      {.timeout = std::chrono::minutes(5)});
  if (result.exit_code != 0) throw std::runtime_error("make_ggml_model.py failed: " + result.err);
  return made[s.name] = path;
}

}  // namespace bench
