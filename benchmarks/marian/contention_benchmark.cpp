// Translation time per call when calls compete for processors, at transformer-base size: one caller
// alone, four callers at once, and one caller beside other processes that keep processors busy.
// Each call asks for 4 threads; the compute budget decides how many it gets. Run it pinned to two
// processors to see the split:
//
//   taskset -c 6,7 build/benchmarks/marian_contention_benchmark
//
//   BM_Callers/threads:<n>: ms per call with n callers at once (real time).
//   BM_BesideBusy/<spinners>: ms per call while <spinners> busy-looping processes share the processors.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <mutex>

#include "benchmarks/marian/base_model.h"
#include "inference/marian/translator.h"
#include "support/process.h"

namespace {

using namespace inference::marian;

constexpr size_t kThreadsAsked = 4;

std::shared_ptr<Translator> translator() {
  static std::once_flag once;
  static std::shared_ptr<Translator> loaded;
  std::call_once(once, [] { loaded = load_translator(bench::base_model().pair, TranslatorConfig{DeviceKind::cpu, 0, "int8", kThreadsAsked}); });
  return loaded;
}

TranslationOptions options() {
  TranslationOptions o;
  o.beam_size = 2;
  o.max_decoding_length = 20;
  return o;
}

void translate_once(benchmark::State& state, size_t seed) {
  auto results = translator()->translate_batch({bench::sentence(seed)}, options());
  benchmark::DoNotOptimize(results);
  (void)state;
}

void BM_Callers(benchmark::State& state) {
  translator();
  for (auto _ : state) translate_once(state, static_cast<size_t>(state.thread_index()));
}
BENCHMARK(BM_Callers)->Threads(1)->Threads(4)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BesideBusy(benchmark::State& state) {
  translator();
  std::vector<int> spinners;
  for (int64_t i = 0; i < state.range(0); ++i)
    spinners.push_back(support::spawn_child({"/usr/bin/python3", "-c", "while True: pass"}));
  for (auto _ : state) translate_once(state, 0);
  for (int pid : spinners) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_BesideBusy)->Arg(1)->Arg(2)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
