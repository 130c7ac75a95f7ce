// The live pipeline's costs: the audio loop's work per 30 ms block (metering, speech decision,
// histories, recording into the call, phrase cutting) as a share of one core; and the time
// from the end of each phrase to its "line" event over a replayed call, through the real
// Whisper recogniser at "base" size and the real Marian translator at transformer-base size
// (vocabulary 60,000, 8-bit), both with random weights on 4 threads, the language given and
// detected.
//
//   BM_AudioLoopPerBlock: wall time of the loop alone per block; core_share = that / 30 ms.
//   BM_ReplayPhraseEndToLine/detect:{0,1}/fit:{0,1}/partials:{0,1}: p50_s and p95_s of the
//     phrase-end-to-line times,
//     the loop's own processor time per block during the replay (loop_cpu_us_per_block,
//     loop_core_share), the number of phrases and the replayed length (audio_s).
//
// Latency of one phrase: from the moment the block that closed it went through the cutter
// (the work item's queue time, which the line keeps as `heard_at`) to the first "line" event
// that carries its translation: the pipeline's own display delay (`lags()`). The replay is
// not paced in real time: each phrase and the pause after it go in at once, and the next
// phrase only once the worker is idle, so no phrase waits behind another's recognition.
// Random weights never stop by themselves and always look like a failed decode, so Whisper
// decodes once at temperature 0 (no fallback) with a 20-token cap and Marian to 20 tokens
// (beam 4): about what a 3 s phrase gives. fit:1 has Whisper encode only the frames each phrase
// needs (the recogniser's fit_audio_context) instead of 30 s. Partial transcripts are off, but
// with partials:1: then the call is replayed in real time, block by block, as a microphone
// gives it, and a phrase's end can find the worker busy with a partial transcript.
// VORLANG_LIVE_BENCH_SECONDS sets the replayed length: default 90 s, which ends within about
// three minutes on a busy machine; the full call is 300.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>

#include "benchmarks/engine_live/live_runtimes.h"
#include "benchmarks/marian/base_model.h"
#include "benchmarks/whisper/random_model.h"
#include "support/thread.h"
#include "support/testing/temp_dir.h"
#include "vorlang/engine/live/live_pipeline.h"
#include "vorlang/engine/live/testing/fake_host.h"
#include "vorlang/engine/live/testing/runtime_host.h"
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

// Arguments: detect the language (0/1), fit the audio context (0/1), partial transcripts in a
// replay in real time (0/1). One iteration replays the whole call.
void BM_ReplayPhraseEndToLine(benchmark::State& state) {
  const bool detect = state.range(0) != 0;
  const bool fit = state.range(1) != 0;
  const bool partials = state.range(2) != 0;
  const double seconds = replay_seconds();
  const auto segments = replay_segments(seconds);
  auto runtime = std::make_shared<CachedRuntime>(bench::random_whisper_model(bench::WHISPER_SIZES[0]));
  auto ear = std::make_shared<recognition::WhisperEar>(
      CPU, "base", runtime,
      recognition::WhisperEarOptions{.cpus = 8, .live_words = partials, .fit_audio_context = fit});  // 4 threads
  support::testing::TempDir dir;
  testing::RuntimeHost host(ear, marian_base());
  host.dir = dir.path();
  host.set_settings(support::Json::parse(detect ? R"({"speakers":[{"name":"Ana","where":"room","lang":"auto","mic":""}],
                                                     "mic":"","loopback":"","keep":"all"})"
                                                : R"({"speakers":[{"name":"Ana","where":"room","lang":"es","mic":""}],
                                                     "mic":"","loopback":"","keep":"all"})"));
  std::vector<double> latencies;
  double loop_cpu = 0.0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    auto pipeline = std::make_shared<LivePipeline>(host);
    host.calls = &pipeline->calls();
    pipeline->worker().start();
    auto source = std::make_shared<testing::ScriptedSource>("replay", MIC_RATE);
    auto inp = std::make_shared<Input>(0, source, 0, std::vector<int>{0});
    pipeline->inputs().install({inp});
    pipeline->calls().start();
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
      for (double lag : pipeline->delivery().lags()) latencies.push_back(lag);
      pipeline->delivery().clear_lags();
    }
    pipeline->drain(std::numeric_limits<double>::infinity());
    for (double lag : pipeline->delivery().lags()) latencies.push_back(lag);
    inp->frames->put(FrameItem(EndOfStream{}));
    loop.join();
    pipeline->calls().end();
    pipeline->shutdown();
    host.calls = nullptr;
  }
  state.counters["p50_s"] = percentile(latencies, 0.50);
  state.counters["p95_s"] = percentile(latencies, 0.95);
  state.counters["phrases"] = static_cast<double>(latencies.size());
  state.counters["audio_s"] = seconds;
  state.counters["loop_cpu_us_per_block"] = loop_cpu / static_cast<double>(blocks) * 1e6;
  state.counters["loop_core_share"] = loop_cpu / (static_cast<double>(blocks) * BLOCK_S);
  state.SetLabel(std::string(detect ? "language detected" : "language given") + (fit ? ", fitted audio context" : "") +
                 (partials ? ", partials in real time" : "") +
                 "; Whisper base q8 first pass only (no temperature fallback), 20-token cap; Marian int8 beam 4, "
                 "20 tokens; 4 threads each");
}
BENCHMARK(BM_ReplayPhraseEndToLine)
    ->ArgNames({"detect", "fit", "partials"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0}})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
