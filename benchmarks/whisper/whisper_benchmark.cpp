// Whisper on the processor at the real sizes of "base" and "small" (8-bit weights, as fetched
// from the hub), with random weights: the cost does not depend on the values. Reported as a
// multiple of real time ("x_realtime": seconds of audio decoded per second).
//
// Random weights never choose to stop, so each decode is capped at 20 text tokens, about what a
// 5 s phrase of speech gives. It runs at temperature 0 (speech rarely needs the retries), or with
// the retries at higher temperatures, which random weights always use: their worst case.
// With fit:1 the encoder sees only the frames the phrase needs (fit_audio_context) rather than
// the whole 30 s window.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>

#include "benchmarks/whisper/random_model.h"
#include "inference/whisper/model.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"

namespace {

using namespace inference::whisper;

constexpr double AUDIO_SECONDS = 5.0;
constexpr int TOKENS_PER_PHRASE = 20;

using Size = bench::WhisperSize;
constexpr const auto& SIZES = bench::WHISPER_SIZES;

std::filesystem::path model_file(int size) { return bench::random_whisper_model(SIZES[size]); }

std::vector<float> speech_like(double seconds) {
  std::mt19937 random(3);
  std::normal_distribution<float> sample(0.0f, 0.1f);
  std::vector<float> audio(size_t(seconds * SAMPLE_RATE));
  for (auto& value : audio) value = sample(random);
  return audio;
}

// Arguments: size (0 base, 1 small), threads, detect the language (0/1), retry at higher
// temperatures (0/1), fit the audio context to the phrase (0/1).
void BM_Transcribe(benchmark::State& state) {
  const Size& size = SIZES[state.range(0)];
  const int threads = int(state.range(1));
  const bool detect = state.range(2) != 0;
  const bool retries = state.range(3) != 0;
  const bool fit = state.range(4) != 0;
  const auto model = Model::load(model_file(int(state.range(0))), {.threads = threads});
  const auto audio = speech_like(AUDIO_SECONDS);
  TranscribeOptions options{
      .beam_size = 1, .temperature = 0.0f, .max_tokens = TOKENS_PER_PHRASE, .fit_audio_context = fit};
  // Given, the language is the one the models detect, so that both decode the same tokens.
  if (!detect) options.language = "es";
  if (retries) options.temperature.reset();
  model->transcribe(audio, options);  // warm-up, as the recogniser does

  RunInfo info;
  for (auto _ : state) info = model->transcribe(audio, options).info;

  state.counters["passes"] = info.decode_passes;
  state.counters["steps"] = double(info.decoder_steps);
  state.counters["x_realtime"] = benchmark::Counter(AUDIO_SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(size.name) + (detect ? " detect" : " es") + (retries ? " retries" : "") +
                 (fit ? " fitted" : ""));
}

BENCHMARK(BM_Transcribe)
    ->ArgNames({"size", "threads", "detect", "retries", "fit"})
    ->ArgsProduct({{0, 1}, {2, 4}, {0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
