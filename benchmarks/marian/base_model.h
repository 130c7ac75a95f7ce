// A converted pair folder at the size of OPUS-MT's transformer-base models (6+6 layers, width 512,
// feed-forward 2048, 8 heads, vocabulary 60,000) with random weights that never produce the end
// token, so decoding runs to the length asked for. Made once per benchmark process.
//
//   auto translator = load_translator(base_model().pair, config);
//   translator->translate_batch({sentence(0)}, options);
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "inference/marian/convert.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"

namespace inference::marian::bench {

struct BaseModel {
  support::testing::TempDir tmp;
  std::filesystem::path pair;

  BaseModel() {
    const auto archive = tmp / "archive";
    support::ProcessOptions options;
    options.timeout = std::chrono::minutes(10);
    auto made = support::run_process({"/usr/bin/python3", std::string(MARIAN_TEST_DIR) + "/make_archive.py", archive.string(),
                                      "--dim", "512", "--heads", "8", "--ffn", "2048", "--enc", "6", "--dec", "6",
                                      "--vocab-size", "60000", "--no-eos"},
                                     options);
    if (made.exit_code != 0) throw std::runtime_error("make_archive.py failed: " + made.err);
    pair = tmp / "pair";
    convert_opus_mt(archive, pair);
    std::filesystem::remove_all(archive);
    std::fprintf(stderr, "model.bin: %.1f MB\n", std::filesystem::file_size(pair / "model.bin") / 1e6);
  }
};

inline BaseModel& base_model() {
  static BaseModel model;
  return model;
}

// A source sentence of about 20 tokens from the archive's vocabulary.
inline std::vector<std::string> sentence(size_t seed) {
  std::vector<std::string> s;
  for (size_t i = 0; i < 20; ++i) s.push_back("tok" + std::to_string(1000 + (seed * 7919 + i * 104729) % 50000));
  return s;
}

}  // namespace inference::marian::bench
