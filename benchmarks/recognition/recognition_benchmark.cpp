// The recognisers at real model sizes with random weights (the cost does not depend on the
// values): a 3 s phrase through the Whisper recogniser on the processor with 4 threads, with the
// language given and detected, for "base" and "small" (8-bit weights, as fetched); and speaker
// identification of a 3 s phrase with a CAM++-sized embedding model.
//
// Random weights never stop by themselves, so each decode is capped at 12 text tokens, about
// what a 3 s phrase of speech gives. The recogniser decodes without a fixed temperature, so a
// decode that looks like a failure is retried at higher temperatures, as random weights always
// make it: "decodes" counts model calls per phrase, the retries inside them are the worst case.
#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <random>
#include <stdexcept>

#include "benchmarks/whisper/random_model.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"
#include "vorlang/config/constants.h"
#include "vorlang/recognition/speakers.h"
#include "vorlang/recognition/whisper_ear.h"

namespace {

using namespace vorlang;
using namespace vorlang::recognition;

constexpr double PHRASE_S = 3.0;
constexpr int TOKENS_PER_PHRASE = 12;

using Size = bench::WhisperSize;
constexpr const auto& SIZES = bench::WHISPER_SIZES;

support::testing::TempDir& folder() {
  static support::testing::TempDir dir;
  return dir;
}

std::filesystem::path whisper_file(const Size& s) { return bench::random_whisper_model(s); }

// The real runtime with the generated file in the cache for the size, counting decodes.
class BenchRuntime final : public WhisperRuntime {
 public:
  explicit BenchRuntime(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path cached(const std::string&) const override { return file_; }
  std::filesystem::path fetch(const std::string&) const override { return file_; }
  std::unique_ptr<WhisperModel> load(const std::filesystem::path& file, const WhisperPlacement& where) const override {
    return std::make_unique<Counting>(real_->load(file, where), decodes);
  }
  mutable std::atomic<int> decodes{0};

 private:
  class Counting final : public WhisperModel {
   public:
    Counting(std::unique_ptr<WhisperModel> model, std::atomic<int>& count) : model_(std::move(model)), count_(count) {}
    WhisperDecoded decode(std::span<const float> pcm, const WhisperDecode& options) const override {
      ++count_;
      return model_->decode(pcm, options);
    }

   private:
    std::unique_ptr<WhisperModel> model_;
    std::atomic<int>& count_;
  };

  std::filesystem::path file_;
  std::shared_ptr<const WhisperRuntime> real_ =
      ggml_whisper_runtime(folder().path(), TOKENS_PER_PHRASE, {}, support::Owner::any_account);
};

std::vector<int16_t> phrase(double seconds) {
  std::mt19937 random(3);
  std::normal_distribution<float> sample(0.0f, 3000.0f);
  std::vector<int16_t> audio(static_cast<size_t>(seconds * RATE));
  for (auto& v : audio) v = static_cast<int16_t>(std::clamp(sample(random), -32768.0f, 32767.0f));
  return audio;
}

// Arguments: size (0 base, 1 small), detect the language (0/1).
void BM_WhisperEar3s(benchmark::State& state) {
  const Size& size = SIZES[state.range(0)];
  const bool detect = state.range(1) != 0;
  auto runtime = std::make_shared<BenchRuntime>(whisper_file(size));
  // max(CPUS - 4, 2) processor threads: 4 with 8 processors.
  WhisperEar ear(CPU, size.name, runtime, {.cpus = 8});
  const auto audio = phrase(PHRASE_S);
  const std::vector<std::string> allowed{"es", "en"};
  const std::optional<std::string> fixed = detect ? std::nullopt : std::optional<std::string>("es");
  runtime->decodes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ear.transcribe(audio, fixed, std::nullopt, allowed));
  state.counters["decodes"] = double(runtime->decodes) / double(state.iterations());
  state.SetLabel(std::string(size.name) + (detect ? " detected" : " given"));
}
BENCHMARK(BM_WhisperEar3s)
    ->ArgNames({"size", "detect"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

const std::filesystem::path& speaker_model() {
  static const std::filesystem::path path = [] {
    const auto dir = folder() / "onnx";
    const auto result = support::run_process({"/usr/bin/python3", ONNX_MODEL_SCRIPT, dir.string(), "--size", "real"},
                                             {.timeout = std::chrono::minutes(5)});
    if (result.exit_code != 0) throw std::runtime_error("make_models.py failed: " + result.err);
    return dir / "speaker.onnx";
  }();
  return path;
}

void BM_SpeakersIdentify3s(benchmark::State& state) {
  Speakers speakers({{"room", "auto"}, {"room", "auto"}}, open_voice_embedder(speaker_model(), 2));
  const auto audio = phrase(PHRASE_S);
  int64_t seq = 0;
  for (auto _ : state) benchmark::DoNotOptimize(speakers.identify(seq++, audio, 0.001));
}
BENCHMARK(BM_SpeakersIdentify3s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
