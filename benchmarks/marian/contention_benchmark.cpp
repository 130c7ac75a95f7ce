// Translation time per call when calls compete for processors, at transformer-base size: one caller
// alone, four callers at once, and one caller beside other processes that keep processors busy.
// Each call asks for 4 threads; the compute budget decides how many it gets. Run it pinned to two
// processors to see the split:
//
//   taskset -c 6,7 build/benchmarks/marian_contention_benchmark
//
//   BM_OneThread: ms per call of a one-thread translator alone.
//   cpu_ms is the processor time of the whole process per call, workers included: calls whose
//   workers spin show far more of it than the single-caller figure (beside Whisper it includes the
//   recogniser's).
//   BM_Callers/threads:<n>: n callers at once; call_ms is the mean time of one call, worst_ms the
//   slowest call (mean over callers).
//   BM_BesideBusy/<spinners>: ms per call while <spinners> busy-looping processes share the processors.
//   BM_WhisperAlone, BM_TranslateBesideWhisper: recognition (Whisper base, 5 s of audio, 20 tokens)
//   alone, and translations while recognition runs in a loop in the same process, as in the program;
//   whisper_ms is the recognition time per call meanwhile.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "benchmarks/marian/base_model.h"
#include "inference/marian/translator.h"
#include "inference/whisper/model.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"
#include "support/thread.h"

namespace {

using namespace inference::marian;

constexpr size_t kThreadsAsked = 4;

std::shared_ptr<Translator> translator(size_t threads = kThreadsAsked) {
  static std::mutex mutex;
  static std::map<size_t, std::shared_ptr<Translator>> loaded;
  std::lock_guard lock(mutex);
  auto& t = loaded[threads];
  if (!t) t = load_translator(bench::base_model().pair, TranslatorConfig{inference::Device::cpu, 0, "int8", threads});
  return t;
}

TranslationOptions options() {
  TranslationOptions o;
  o.beam_size = 2;
  o.max_decoding_length = 20;
  return o;
}

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Runs the benchmark's calls and reports the mean and the slowest call time of each caller.
void translate_calls(benchmark::State& state, const std::shared_ptr<Translator>& translator, size_t seed) {
  double total = 0, worst = 0;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto results = translator->translate_batch({bench::sentence(seed)}, options());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(results);
    total += ms;
    worst = std::max(worst, ms);
  }
  const double calls = double(state.iterations()) * double(state.threads());
  state.counters["cpu_ms"] = benchmark::Counter((process_cpu_ms() - cpu_start) / calls, benchmark::Counter::kAvgThreads);
  state.counters["call_ms"] = benchmark::Counter(total / double(state.iterations()), benchmark::Counter::kAvgThreads);
  state.counters["worst_ms"] = benchmark::Counter(worst, benchmark::Counter::kAvgThreads);
}

void BM_OneThread(benchmark::State& state) { translate_calls(state, translator(1), 0); }
BENCHMARK(BM_OneThread)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Callers(benchmark::State& state) { translate_calls(state, translator(), static_cast<size_t>(state.thread_index())); }
BENCHMARK(BM_Callers)->Threads(1)->Threads(4)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BesideBusy(benchmark::State& state) {
  auto loaded = translator();
  std::vector<int> spinners;
  for (int64_t i = 0; i < state.range(0); ++i)
    spinners.push_back(support::spawn_child({"/usr/bin/python3", "-c", "while True: pass"}));
  translate_calls(state, loaded, 0);
  for (int pid : spinners) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_BesideBusy)->Arg(1)->Arg(2)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

std::unique_ptr<inference::whisper::Model> whisper_base() {
  static support::testing::TempDir dir;
  const auto path = dir / "base.bin";
  if (!std::filesystem::exists(path)) {
    const auto made = support::run_process({"/usr/bin/python3", WHISPER_MODEL_SCRIPT, path.string(), "--ftype", "q8_0", "--state",
                                            "512", "--heads", "8", "--layers", "6"},
                                           {.timeout = std::chrono::minutes(5)});
    if (made.exit_code != 0) throw std::runtime_error("make_ggml_model.py failed: " + made.err);
  }
  return inference::whisper::Model::load(path, {.threads = int(kThreadsAsked)});
}

const std::vector<float>& five_seconds_of_noise() {
  static const std::vector<float> audio = [] {
    std::mt19937 random(3);
    std::normal_distribution<float> sample(0.0f, 0.1f);
    std::vector<float> samples(5 * 16000);
    for (auto& value : samples) value = sample(random);
    return samples;
  }();
  return audio;
}

const inference::whisper::TranscribeOptions kRecognition{.language = "en", .beam_size = 1, .temperature = 0.0f, .max_tokens = 20};

void BM_WhisperAlone(benchmark::State& state) {
  auto model = whisper_base();
  model->transcribe(five_seconds_of_noise(), kRecognition);  // warm-up
  for (auto _ : state) benchmark::DoNotOptimize(model->transcribe(five_seconds_of_noise(), kRecognition));
}
BENCHMARK(BM_WhisperAlone)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TranslateBesideWhisper(benchmark::State& state) {
  auto loaded = translator();
  auto model = whisper_base();
  std::atomic<bool> stop{false};
  std::atomic<int> recognitions{0};
  std::atomic<double> recognition_ms{0};
  auto recogniser = support::start_thread("recognise", [&] {
    while (!stop) {
      const auto start = std::chrono::steady_clock::now();
      model->transcribe(five_seconds_of_noise(), kRecognition);
      recognition_ms = recognition_ms + std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      ++recognitions;
    }
  });
  translate_calls(state, loaded, 0);
  stop = true;
  recogniser.join();
  state.counters["whisper_ms"] = recognitions > 0 ? recognition_ms / recognitions : 0.0;
}
BENCHMARK(BM_TranslateBesideWhisper)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
