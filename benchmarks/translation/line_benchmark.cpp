// One spoken line of three sentences translated end to end by the local translator (split,
// SentencePiece pieces, one Marian batch with beam 4, decode, clean-up) on a model of OPUS-MT's
// transformer-base size (6+6 layers, width 512, feed-forward 2048, 8 heads, vocabulary 60,000)
// with random weights, on the processor.
//
//   BM_Line/<tokens>/<threads>: ms per line. Random weights never choose the end token, so every
//   sentence decodes exactly <tokens> tokens: 20 is a typical spoken sentence, 256 the cap.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>

#include "benchmarks/marian/base_model.h"
#include "vorlang/translation/local_mt.h"

namespace {

const char* const LINE = "Buenos dias senor, gracias por llamar. El medico llega manana a las tres? Necesito ayuda con la factura.";

vorlang::LocalMT& translator_for(size_t tokens, int threads) {
  static std::mutex mutex;
  static std::map<std::pair<size_t, int>, std::unique_ptr<vorlang::LocalMT>> translators;
  std::lock_guard lock(mutex);
  auto& t = translators[{tokens, threads}];
  if (!t) {
    vorlang::LocalMTOptions options;
    options.folder = [pair = inference::marian::bench::base_model().pair](const std::string&) { return pair; };
    options.runtime = vorlang::marian_runtime(tokens);
    options.cpu_threads = threads;
    t = std::make_unique<vorlang::LocalMT>(nullptr, std::move(options));
  }
  return *t;
}

void BM_Line(benchmark::State& state) {
  auto& mt = translator_for(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1)));
  mt.translate(LINE, "es", "en");  // loads the pair
  for (auto _ : state) benchmark::DoNotOptimize(mt.translate(LINE, "es", "en"));
}

BENCHMARK(BM_Line)
    ->ArgNames({"tokens", "threads"})
    ->ArgsProduct({{20, 256}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
