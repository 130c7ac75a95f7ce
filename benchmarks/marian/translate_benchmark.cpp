// Translation speed at the size of OPUS-MT's transformer-base models (6+6 layers, width 512,
// feed-forward 2048, 8 heads, vocabulary 60,000) with random weights. Decoding is forced to a
// fixed number of tokens (the model never produces the end token), beam size 4.
//
//   BM_Translate/<batch>/<tokens>/<threads>: ms per batch; counters give ms per sentence and
//   target tokens per second. The set-up prints the model.bin size and the loaded model's memory.
//   A call uses fewer threads than asked when the processors are busy (see support/compute_budget.h).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "benchmarks/marian/base_model.h"
#include "inference/marian/translator.h"

namespace {

using namespace inference::marian;
using bench::base_model;
using bench::sentence;
namespace fs = std::filesystem;

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

std::shared_ptr<Translator> translator_for(size_t threads) {
  static std::mutex mutex;
  static std::map<size_t, std::shared_ptr<Translator>> translators;
  std::lock_guard lock(mutex);
  auto& t = translators[threads];
  if (!t) {
    const fs::path pair = base_model().pair;
    malloc_trim(0);  // return the conversion's freed memory first
    const size_t before = resident_bytes();
    t = load_translator(pair, TranslatorConfig{inference::Device::cpu, 0, "int8", threads});
    if (translators.size() == 1)
      std::fprintf(stderr, "loaded model: %.1f MB resident\n", (resident_bytes() - before) / 1e6);
  }
  return t;
}

void BM_Translate(benchmark::State& state) {
  const size_t batch = static_cast<size_t>(state.range(0));
  const size_t tokens = static_cast<size_t>(state.range(1));
  const size_t threads = static_cast<size_t>(state.range(2));
  auto translator = translator_for(threads);
  std::vector<std::vector<std::string>> source;
  for (size_t i = 0; i < batch; ++i) source.push_back(sentence(i));
  TranslationOptions options;
  options.beam_size = 4;
  options.max_decoding_length = tokens;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto results = translator->translate_batch(source, options);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(results);
  }
  const double sentences = static_cast<double>(state.iterations() * batch);
  state.counters["ms_per_sentence"] = 1e3 * seconds / sentences;
  state.counters["target_tokens_per_s"] = sentences * static_cast<double>(tokens) / seconds;
}

BENCHMARK(BM_Translate)
    ->ArgNames({"batch", "tokens", "threads"})
    ->ArgsProduct({{1, 16}, {20, 50}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
