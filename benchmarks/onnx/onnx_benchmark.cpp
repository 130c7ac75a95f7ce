// Speed of the ONNX Runtime layer at real model sizes (random weights cost what real ones do):
// the speaker embedding of 3 s of audio with a CAM++-sized model, the audio features, and the
// greedy transducer decoding with Parakeet's decoder and joiner sizes (its encoder is a stand-in).
// "x_realtime" is seconds of audio handled per second of wall-clock time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>

#include "inference/onnx/kaldi_fbank.h"
#include "inference/onnx/nemo_features.h"
#include "inference/onnx/nemo_transducer.h"
#include "inference/onnx/speaker_embedding.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"

namespace {

using namespace inference::onnx;

std::vector<float> test_audio(double seconds) {
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> samples(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = i / 16000.0;
    samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 180 * t) +
                                    0.1 * std::sin(2 * std::numbers::pi * 1250 * t)) + noise(random);
  }
  return samples;
}

// The models of real size, made once by the tests' generator.
const std::filesystem::path& real_size_models() {
  static support::testing::TempDir folder;
  static const std::filesystem::path path = [] {
    auto result = support::run_process(
        {"/usr/bin/python3", ONNX_MODEL_SCRIPT, folder.path().string(), "--size", "real"},
        {.timeout = std::chrono::seconds(300)});
    if (result.exit_code != 0) throw std::runtime_error("make_models.py failed: " + result.err);
    return folder.path();
  }();
  return path;
}

// The CAM++-sized speaker model.
std::filesystem::path speaker_model() { return real_size_models() / "speaker.onnx"; }

// A transducer with Parakeet's decoder and joiner sizes.
std::filesystem::path transducer_model() { return real_size_models() / "parakeet"; }

void set_realtime(benchmark::State& state, double seconds) {
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SpeakerEmbedding3s(benchmark::State& state) {
  SpeakerEmbeddingExtractor extractor(speaker_model(), static_cast<int>(state.range(0)));
  auto audio = test_audio(3.0);
  for (auto _ : state) benchmark::DoNotOptimize(extractor.compute(audio));
  set_realtime(state, 3.0);
}
BENCHMARK(BM_SpeakerEmbedding3s)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SpeakerFeatures3s(benchmark::State& state) {
  auto audio = test_audio(3.0);
  for (float& s : audio) s *= 32768.0f;
  for (auto _ : state) benchmark::DoNotOptimize(kaldi_fbank(audio));
  set_realtime(state, 3.0);
}
BENCHMARK(BM_SpeakerFeatures3s)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ParakeetFeatures(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  auto audio = test_audio(seconds);
  NemoFeatureOptions options;  // 128 bins, per-feature normalisation, as Parakeet TDT 0.6b v3
  for (auto _ : state) benchmark::DoNotOptimize(nemo_features(audio, options));
  set_realtime(state, seconds);
}
BENCHMARK(BM_ParakeetFeatures)->ArgName("seconds")->Arg(5)->Arg(30)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Features, the stand-in encoder and the greedy loop over 5 s of audio (63 encoder frames). Random
// weights emit about 40 tokens there, eight a second: more than speech gives.
void BM_ParakeetDecoding5s(benchmark::State& state) {
  const auto& dir = transducer_model();
  NemoTransducer transducer({dir / "encoder.int8.onnx", dir / "decoder.int8.onnx", dir / "joiner.int8.onnx",
                             dir / "tokens.txt"},
                            static_cast<int>(state.range(0)));
  auto audio = test_audio(5.0);
  size_t tokens = 0;
  for (auto _ : state) tokens = transducer.recognize(audio).tokens.size();
  state.counters["tokens"] = static_cast<double>(tokens);
  set_realtime(state, 5.0);
}
BENCHMARK(BM_ParakeetDecoding5s)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
