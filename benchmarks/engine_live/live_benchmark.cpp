// The live pipeline's costs: the audio loop's work per 30 ms block (metering, speech decision,
// histories, recording into the call, phrase cutting) as a share of one core; and the time
// from the end of each phrase to its "line" event over a replayed call, through real
// recognisers and the real Marian translator at transformer-base size (vocabulary 60,000,
// 8-bit), all with random weights: Whisper at "base" size, the language given or detected; and
// the default level, Parakeet TDT 0.6b v3 at its real cost with the CAM++-sized speaker model
// telling two speakers apart.
//
//   BM_AudioLoopPerBlock: wall time of the loop alone per block; core_share = that / 30 ms.
//   BM_ReplayPhraseEndToLine/detect:{0,1}/fit:{0,1}/partials:{0,1} (Whisper base) and
//   BM_DefaultLevelPhraseEndToLine/partials:{0,1} (Parakeet and the speaker model): p50_s and
//     p95_s of the phrase-end-to-line times; where a phrase's time went, as means per phrase:
//     recognition_s, speaker_s (the speaker model), translation_s and wait_s (the rest: queue
//     hand-offs, timers, a partial transcript under way), and beside them partial_s, the work
//     of partial transcripts (recognition and translation) per phrase; the loop's own processor time per
//     block during the replay (loop_cpu_us_per_block, loop_core_share), the number of phrases
//     and the replayed length (audio_s).
//
// Latency of one phrase: from the moment the block that closed it went through the cutter
// (the work item's queue time, which the line keeps as `heard_at`) to the first "line" event
// that carries its translation: the pipeline's own display delay (`lags()`). The cutter closes a
// phrase after END_SILENCE_S of quiet, which comes before that and is not counted. The replay is
// not paced in real time: each phrase and the pause after it go in at once, and the next
// phrase only once the worker is idle, so no phrase waits behind another's recognition.
// Random weights never stop by themselves and always look like a failed decode, so Whisper
// decodes once at temperature 0 (no fallback) with a 20-token cap and Marian to 20 tokens
// (beam 4): about what a 3 s phrase gives. fit:1 has Whisper encode only the frames each phrase
// needs (the recogniser's fit_audio_context) instead of 30 s. Partial transcripts are off, but
// with partials:1: then the call is replayed in real time, block by block, as a microphone
// gives it, and a phrase's end can find the worker busy with a partial transcript.
// VORLANG_LIVE_BENCH_SECONDS sets the replayed length: default 90 s, which ends within about
// three minutes on a busy machine; the full call is 300. VORLANG_LIVE_BENCH_THREADS (default 4)
// sets the threads of the recogniser and of the translator (the speaker model has its own 2).
// For the figure on a processor with AVX2 alone, run it through live_latency.sh, which also pins
// it to the processors named.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <thread>

#include "benchmarks/engine_live/live_runtimes.h"
#include "benchmarks/engine_live/parakeet_runtime.h"
#include "benchmarks/engine_live/step_clock.h"
#include "benchmarks/marian/base_model.h"
#include "benchmarks/whisper/random_model.h"
#include "inference/common/ggml_cpu_runtime.h"
#include "support/thread.h"
#include "support/testing/temp_dir.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/live/testing/fake_host.h"
#include "vorlang/live/testing/runtime_host.h"
#include "vorlang/recognition/speakers.h"
#include "vorlang/recognition/voice_embedder.h"
#include "vorlang/recognition/whisper_ear.h"
#include "vorlang/recognition/whisper_runtime.h"
#include "vorlang/translation/local_mt.h"
#include "vorlang/translation/pair_runtime.h"

namespace {

using namespace vorlang;
using namespace vorlang::live;

using namespace vorlang::live_bench;

// One minute of 48 kHz input alternating 3 s of loud noise and 1 s of quiet, per iteration.
void BM_AudioLoopPerBlock(benchmark::State& state) {
  support::testing::TempDir dir;
  testing::FakeHost host;
  host.dir = dir.path();
  const std::size_t blocks = 2000;
  std::vector<Block> input;
  for (std::size_t i = 0; i < blocks; ++i)
    input.push_back(noise(1440, (i % 133) < 100 ? 3000.0f : 30.0f, static_cast<unsigned>(i)));
  double looped = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    // A pipeline per run: the end of the input stops the one that read it.
    auto pipeline = std::make_shared<LivePipeline>(host);
    host.calls = &pipeline->calls();
    pipeline->worker().start();
    auto source = std::make_shared<testing::ScriptedSource>("bench", MIC_RATE);
    auto inp = std::make_shared<Input>(0, source, 0, std::vector<int>{0});
    pipeline->inputs().install({inp});
    pipeline->calls().start();
    for (const auto& b : input) source->push(b);
    inp->frames->put(FrameItem(EndOfStream{}));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    pipeline->loops().loop(inp);
    looped += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    pipeline->calls().end();
    pipeline->shutdown();
    host.calls = nullptr;
    pipeline.reset();
    state.ResumeTiming();
  }
  const double all_blocks = double(blocks) * double(state.iterations());
  state.counters["per_block_us"] = looped / all_blocks * 1e6;
  state.counters["core_share"] = looped / (all_blocks * BLOCK_S);
}
BENCHMARK(BM_AudioLoopPerBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double replay_seconds() {
  const char* text = std::getenv("VORLANG_LIVE_BENCH_SECONDS");
  const double asked = text ? std::atof(text) : 0.0;
  return asked > 0.0 ? std::min(asked, 3600.0) : 90.0;
}

int replay_threads() {
  const char* text = std::getenv("VORLANG_LIVE_BENCH_THREADS");
  const int asked = text ? std::atoi(text) : 0;
  return asked > 0 ? std::min(asked, 64) : 4;
}

// The processor variants in use, for the label.
std::string kernels() {
  const char* marian = std::getenv("RIRAZOZADEZ_MARIAN_CPU");
  return "ggml " + inference::ggml_cpu::require() + ", translator " + (marian && *marian ? marian : "best");
}

// Phrases of 2 to 4 s of loud noise, each followed by 1.5 s of quiet, as 48 kHz blocks.
std::vector<std::vector<Block>> replay_segments(double seconds) {
  std::vector<std::vector<Block>> segments;
  const auto blocks = [](double s) { return static_cast<std::size_t>(s / BLOCK_S); };
  unsigned seed = 1;
  for (double t = 0.0; t < seconds;) {
    const double voiced = 2.0 + static_cast<double>(segments.size() % 5) * 0.5;
    std::vector<Block> segment;
    for (std::size_t i = 0; i < blocks(voiced); ++i) segment.push_back(noise(1440, 3000.0f, ++seed));
    for (std::size_t i = 0; i < blocks(1.5); ++i) segment.push_back(noise(1440, 30.0f, ++seed));
    segments.push_back(std::move(segment));
    t += voiced + 1.5;
  }
  return segments;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The runtime host whose speaker identification uses the real speaker model, timed.
class SpeakerModelHost final : public testing::RuntimeHost {
 public:
  SpeakerModelHost(std::shared_ptr<recognition::Ear> ear, std::shared_ptr<Translator> mt,
                   std::shared_ptr<StepClock> clock)
      : RuntimeHost(std::move(ear), std::move(mt)), clock_(std::move(clock)) {}
  std::shared_ptr<recognition::Speakers> make_speakers() override {
    const auto configs = recognition::speaker_configs(settings()["speakers"]);
    auto embedder = recognition::open_voice_embedder(speaker_model(), configs.size());
    if (!embedder) throw std::runtime_error("the speaker model did not open");
    return std::make_shared<recognition::Speakers>(configs,
                                                   std::make_unique<TimedEmbedder>(std::move(embedder), clock_));
  }

 private:
  std::shared_ptr<StepClock> clock_;
};

// Replays the call through `host` once per iteration and sets the latency counters: into one
// input, of one person (`speaker`) or of several told apart by identification (none). The
// translator's pair is loaded first: the first line of a session would wait for that too.
void replay(benchmark::State& state, testing::RuntimeHost& host, StepClock& steps, bool partials,
            std::optional<int> speaker) {
  host.translator()->translate("hola", "es", "en");
  const double seconds = replay_seconds();
  const auto segments = replay_segments(seconds);
  std::vector<double> latencies;
  StepTimes spent;
  double loop_cpu = 0.0;
  std::size_t blocks = 0;
  const auto book = [&](const std::vector<double>& lags) {
    latencies.insert(latencies.end(), lags.begin(), lags.end());
    spent += steps.take();
  };
  for (auto _ : state) {
    auto pipeline = std::make_shared<LivePipeline>(host);
    host.calls = &pipeline->calls();
    pipeline->worker().start();
    auto source = std::make_shared<testing::ScriptedSource>("replay", MIC_RATE);
    auto inp = std::make_shared<Input>(0, source, speaker,
                                       speaker ? std::vector<int>{*speaker} : std::vector<int>{});
    pipeline->inputs().install({inp});
    pipeline->calls().start();
    steps.take();  // the warm-up translation is no phrase's
    std::thread loop = support::start_thread("mic-0", [&] {
      const double before = thread_cpu_seconds();
      pipeline->loops().loop(inp);
      loop_cpu += thread_cpu_seconds() - before;
    });
    auto due = std::chrono::steady_clock::now();
    for (const auto& segment : segments) {
      for (const auto& b : segment) {
        source->push(b);
        if (!partials) continue;
        due += std::chrono::microseconds(static_cast<int64_t>(BLOCK_S * 1e6));
        std::this_thread::sleep_until(due);
      }
      blocks += segment.size();
      if (!partials) {
        while (inp->frames->size() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pipeline->drain(std::numeric_limits<double>::infinity());
      }
      book(pipeline->delivery().lags());
      pipeline->delivery().clear_lags();
    }
    pipeline->drain(std::numeric_limits<double>::infinity());
    book(pipeline->delivery().lags());
    inp->frames->put(FrameItem(EndOfStream{}));
    loop.join();
    pipeline->calls().end();
    pipeline->shutdown();
    host.calls = nullptr;
  }
  double latency_sum = 0.0;
  for (double lag : latencies) latency_sum += lag;
  const double per_phrase = latencies.empty() ? 0.0 : 1.0 / static_cast<double>(latencies.size());
  state.counters["p50_s"] = percentile(latencies, 0.50);
  state.counters["p95_s"] = percentile(latencies, 0.95);
  state.counters["recognition_s"] = spent.recognition_s * per_phrase;
  state.counters["speaker_s"] = spent.speaker_s * per_phrase;
  state.counters["translation_s"] = spent.translation_s * per_phrase;
  state.counters["wait_s"] = (latency_sum - spent.line_work()) * per_phrase;
  state.counters["partial_s"] = spent.partial_s * per_phrase;
  state.counters["phrases"] = static_cast<double>(latencies.size());
  state.counters["audio_s"] = seconds;
  state.counters["loop_cpu_us_per_block"] = loop_cpu / static_cast<double>(blocks) * 1e6;
  state.counters["loop_core_share"] = loop_cpu / (static_cast<double>(blocks) * BLOCK_S);
}

// Arguments: detect the language (0/1), fit the audio context (0/1), partial transcripts in a
// replay in real time (0/1). One iteration replays the whole call.
void BM_ReplayPhraseEndToLine(benchmark::State& state) {
  const bool detect = state.range(0) != 0;
  const bool fit = state.range(1) != 0;
  const bool partials = state.range(2) != 0;
  const int threads = replay_threads();
  auto steps = std::make_shared<StepClock>();
  auto runtime = std::make_shared<CachedRuntime>(bench::random_whisper_model(bench::WHISPER_SIZES[0]));
  // The recogniser keeps four of the machine's processors for the rest.
  auto whisper = std::make_shared<recognition::WhisperEar>(
      CPU, "base", runtime,
      recognition::WhisperEarOptions{.cpus = threads + 4, .live_words = partials, .fit_audio_context = fit});
  support::testing::TempDir dir;
  testing::RuntimeHost host(std::make_shared<TimedEar>(whisper, steps),
                            std::make_shared<TimedTranslator>(marian_base(threads), steps));
  host.dir = dir.path();
  host.set_settings(support::Json::parse(detect ? R"({"speakers":[{"name":"Ana","where":"room","lang":"auto","mic":""}],
                                                     "mic":"","loopback":"","keep":"all"})"
                                                : R"({"speakers":[{"name":"Ana","where":"room","lang":"es","mic":""}],
                                                     "mic":"","loopback":"","keep":"all"})"));
  replay(state, host, *steps, partials, 0);
  state.SetLabel(std::string(detect ? "language detected" : "language given") + (fit ? ", fitted audio context" : "") +
                 (partials ? ", partials in real time" : "") +
                 "; Whisper base q8 first pass only (no temperature fallback), 20-token cap; Marian int8 beam 4, "
                 "20 tokens; " + std::to_string(threads) + " threads each; " + kernels());
}
BENCHMARK(BM_ReplayPhraseEndToLine)
    ->ArgNames({"detect", "fit", "partials"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0}})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The default level: Parakeet, two speakers in the room told apart by the speaker model, the
// language given. Argument: partial transcripts in a replay in real time (0/1).
void BM_DefaultLevelPhraseEndToLine(benchmark::State& state) {
  const bool partials = state.range(0) != 0;
  const int threads = replay_threads();
  if (!std::filesystem::exists(speaker_model())) {
    state.SkipWithError("no real-size Parakeet and speaker models: build the target engine_live_benchmark_models");
    return;
  }
  auto steps = std::make_shared<StepClock>();
  auto ear = parakeet(threads, partials);
  support::testing::TempDir dir;
  SpeakerModelHost host(std::make_shared<TimedEar>(ear, steps),
                        std::make_shared<TimedTranslator>(marian_base(threads), steps), steps);
  host.dir = dir.path();
  host.set_settings(support::Json::parse(R"({"speakers":[{"name":"Ana","where":"room","lang":"es","mic":""},
                                                          {"name":"Bob","where":"room","lang":"es","mic":""}],
                                            "mic":"","loopback":"","keep":"all"})"));
  replay(state, host, *steps, partials, std::nullopt);
  state.SetLabel(std::string(partials ? "partials in real time; " : "") +
                 "Parakeet TDT 0.6b v3 sizes int8 and the CAM++-sized speaker model (2 threads); Marian int8 beam 4, "
                 "20 tokens; " + std::to_string(threads) + " threads; " + kernels());
}
BENCHMARK(BM_DefaultLevelPhraseEndToLine)
    ->ArgName("partials")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
