// Real runtimes on generated models for the live pipeline's benchmarks: Whisper at "base" size
// and Marian at transformer-base size, random weights, decoding a fixed number of tokens (about
// what a 3 s phrase gives), and noise blocks to feed them.
//
//   auto ear = std::make_shared<recognition::WhisperEar>(CPU, "base", live_bench::whisper_base(), options);
//   testing::RuntimeHost host(ear, live_bench::marian_base(threads));
//
// Thread rules: made on the benchmark's thread; the pipeline then uses them as the engine would.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "benchmarks/marian/base_model.h"
#include "benchmarks/whisper/random_model.h"
#include "support/testing/temp_dir.h"
#include "vorlang/recognition/whisper_ear.h"
#include "vorlang/recognition/whisper_runtime.h"
#include "vorlang/translation/local_mt.h"
#include "vorlang/translation/pair_runtime.h"

namespace vorlang::live_bench {

// Tokens of one decode, recogniser and translator alike: about what a 3 s phrase gives.
inline constexpr int TOKENS = 20;

inline std::vector<int16_t> noise(std::size_t n, float level, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> sample(0.0f, level);
  std::vector<int16_t> out(n);
  for (auto& v : out) v = static_cast<int16_t>(std::clamp(sample(random), -32768.0f, 32767.0f));
  return out;
}

// The recogniser's decodes at temperature 0 only.
class FirstPassModel final : public recognition::WhisperModel {
 public:
  explicit FirstPassModel(std::unique_ptr<recognition::WhisperModel> inner) : inner_(std::move(inner)) {}
  recognition::WhisperDecoded decode(std::span<const float> pcm,
                                     const recognition::WhisperDecode& options) const override {
    recognition::WhisperDecode first = options;
    if (!first.temperature) first.temperature = 0.0f;
    return inner_->decode(pcm, first);
  }

 private:
  std::unique_ptr<recognition::WhisperModel> inner_;
};

class CachedRuntime final : public recognition::WhisperRuntime {
 public:
  explicit CachedRuntime(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path cached(const std::string&) const override { return file_; }
  std::filesystem::path fetch(const std::string&) const override { return file_; }
  std::unique_ptr<recognition::WhisperModel> load(const std::filesystem::path& file,
                                                  const recognition::WhisperPlacement& where) const override {
    return std::make_unique<FirstPassModel>(real_->load(file, where));
  }

 private:
  std::filesystem::path file_;
  support::testing::TempDir dir_;
  std::shared_ptr<const recognition::WhisperRuntime> real_ =
      recognition::ggml_whisper_runtime(dir_.path(), TOKENS, {}, support::Owner::any_account);
};

inline std::shared_ptr<Translator> marian_base(int threads = 4) {
  LocalMTOptions options;
  options.folder = [](const std::string&) { return ::inference::marian::bench::base_model().pair; };
  options.runtime = marian_runtime(TOKENS);
  options.cpu_threads = threads;
  return std::make_shared<LocalMT>(nullptr, std::move(options));
}


// The Whisper runtime of a "base" model with random weights, made once per process.
inline std::shared_ptr<CachedRuntime> whisper_base() {
  return std::make_shared<CachedRuntime>(::bench::random_whisper_model(::bench::WHISPER_SIZES[0]));
}

}  // namespace vorlang::live_bench
