// One spoken line of three sentences translated end to end by the local translator (split,
// SentencePiece pieces, one Marian batch with beam 4, decode, clean-up) on a model of OPUS-MT's
// transformer-base size (6+6 layers, width 512, feed-forward 2048, 8 heads, vocabulary 60,000)
// with random weights, on the processor with 1, 2 and 4 threads.
//
//   BM_Line/<threads>: ms per line; the counter words_out gives the length of the translation,
//   which random weights decide (the end token is favoured so sentences stay sentence-sized).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "inference/marian/convert.h"
#include "support/process.h"
#include "support/testing_temp_dir.h"
#include "support/text.h"
#include "vorlang/translation/local_mt.h"

namespace {

namespace fs = std::filesystem;

const char* const LINE = "Buenos dias senor, gracias por llamar. El medico llega manana a las tres? Necesito ayuda con la factura.";

struct BaseModel {
  support::testing::TempDir tmp;
  fs::path pair;

  BaseModel() {
    const fs::path archive = tmp / "archive";
    support::ProcessOptions options;
    options.timeout = std::chrono::minutes(10);
    auto made = support::run_process({"/usr/bin/python3", std::string(MARIAN_TEST_DIR) + "/make_archive.py", archive.string(),
                                      "--dim", "512", "--heads", "8", "--ffn", "2048", "--enc", "6", "--dec", "6",
                                      "--vocab-size", "60000", "--eos-bias", EOS_BIAS},
                                     options);
    if (made.exit_code != 0) throw std::runtime_error("make_archive.py failed: " + made.err);
    pair = tmp / "pair";
    inference::marian::convert_opus_mt(archive, pair);
    fs::remove_all(archive);
  }
  static constexpr const char* EOS_BIAS = "3";
};

BaseModel& base_model() {
  static BaseModel model;
  return model;
}

vorlang::LocalMT& translator_for(int threads) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<vorlang::LocalMT>> translators;
  std::lock_guard lock(mutex);
  auto& t = translators[threads];
  if (!t) {
    vorlang::LocalMTOptions options;
    options.folder = [pair = base_model().pair](const std::string&) { return pair; };
    options.runtime = vorlang::marian_runtime();
    options.cpu_threads = threads;
    t = std::make_unique<vorlang::LocalMT>(nullptr, std::move(options));
  }
  return *t;
}

void BM_Line(benchmark::State& state) {
  auto& mt = translator_for(static_cast<int>(state.range(0)));
  mt.translate(LINE, "es", "en");  // loads the pair
  size_t words = 0;
  for (auto _ : state) {
    auto out = mt.translate(LINE, "es", "en");
    words = support::text::split_words(out.text).size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["words_out"] = static_cast<double>(words);
}

BENCHMARK(BM_Line)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
