// Resident memory of a long live call: one microphone fed in real time, block by block, with
// phrases of 2 to 4 s of loud noise and 1.5 s of quiet, through the whole live pipeline (audio
// loop, recording into the call with its WAV file and transcript, phrase cutting, recognition,
// speaker identification, translation, delivery to the bus). The resident size is read once a
// minute; after the warm-up it must stay flat.
//
//   BM_LiveSoak/runtimes:0  the scripted recogniser and translator: the pipeline's own memory.
//   BM_LiveSoak/runtimes:1  Whisper base and Marian base on random weights, 4 threads each.
//
// Counters: rss_warm_mb (at the end of the warm-up), rss_end_mb, slope_mb_per_min (least squares
// over the minutes after the warm-up), lines. Every minute's figure also goes to stderr.
// VORLANG_SOAK_MINUTES sets the length (default 30; the warm-up is a sixth of it, at least one
// minute). Run it alone, niced: it takes the whole length in real time.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "benchmarks/engine_live/live_runtimes.h"
#include "platforms/allocator.h"
#include "support/testing/temp_dir.h"
#include "support/thread.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/live/testing/fake_host.h"
#include "vorlang/live/testing/runtime_host.h"

namespace {

using namespace vorlang;
using namespace vorlang::live;
using namespace vorlang::live_bench;

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

int soak_minutes() {
  const char* text = std::getenv("VORLANG_SOAK_MINUTES");
  const int asked = text ? std::atoi(text) : 0;
  return asked > 0 ? asked : 30;
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  if (n < 2) return 0.0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d == 0.0 ? 0.0 : (n * sxy - sx * sy) / d;
}

// One phrase of loud noise and the pause after it, as 48 kHz blocks; eight kinds in turn.
std::vector<std::vector<Block>> phrase_kinds() {
  std::vector<std::vector<Block>> kinds;
  unsigned seed = 1;
  for (int k = 0; k < 8; ++k) {
    const double voiced = 2.0 + static_cast<double>(k % 5) * 0.5;
    std::vector<Block> blocks;
    for (int i = 0; i < static_cast<int>(voiced / BLOCK_S); ++i) blocks.push_back(noise(1440, 3000.0f, ++seed));
    for (int i = 0; i < static_cast<int>(1.5 / BLOCK_S); ++i) blocks.push_back(noise(1440, 30.0f, ++seed));
    kinds.push_back(std::move(blocks));
  }
  return kinds;
}

std::unique_ptr<testing::FakeHost> make_host(bool runtimes) {
  if (!runtimes) {
    auto host = std::make_unique<testing::FakeHost>();
    host->ear_ptr->by_length = [](std::size_t n) {
      return recognition::Heard{"es", n % 3 ? "y entonces fuimos al banco" : "Hasta luego."};
    };
    return host;
  }
  auto ear = std::make_shared<recognition::WhisperEar>(
      CPU, "base", whisper_base(), recognition::WhisperEarOptions{.cpus = 8, .fit_audio_context = true});
  return std::make_unique<testing::RuntimeHost>(ear, marian_base());
}

void BM_LiveSoak(benchmark::State& state) {
  // As the program does at start; VORLANG_SOAK_DEFAULT_ALLOCATOR=1 measures without it.
  if (!std::getenv("VORLANG_SOAK_DEFAULT_ALLOCATOR")) platforms::keep_large_blocks_mapped();
  const bool runtimes = state.range(0) != 0;
  const int minutes = soak_minutes();
  const int warm = std::max(1, minutes / 6);
  const auto kinds = phrase_kinds();
  support::testing::TempDir dir;
  auto host = make_host(runtimes);
  host->dir = dir.path();
  host->set_settings(support::Json::parse(R"({"speakers":[{"name":"Ana","where":"room","lang":"es","mic":""},
                                                           {"name":"Bob","where":"room","lang":"en","mic":""}],
                                              "mic":"","loopback":"","keep":"all"})"));
  std::vector<double> at, rss;
  double warm_mb = 0.0;
  std::size_t lines = 0;
  for (auto _ : state) {
    auto pipeline = std::make_shared<LivePipeline>(*host);
    host->calls = &pipeline->calls();
    std::thread main_loop = support::start_thread("soak-run", [&] { pipeline->run(); });
    while (host->made_sources().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto source = host->made_sources().front();
    pipeline->calls().request();
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    int minute = 0;
    for (std::size_t phrase = 0; minute < minutes; ++phrase) {
      for (const Block& b : kinds[phrase % kinds.size()]) {
        source->push(b);
        due += std::chrono::microseconds(static_cast<int64_t>(BLOCK_S * 1e6));
        std::this_thread::sleep_until(due);
      }
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60.0;
      if (elapsed < minute + 1) continue;
      ++minute;
      const double mb = resident_mb();
      std::fprintf(stderr, "minute %d: %.1f MB resident, %zu lines\n", minute, mb, pipeline->lines().views().size());
      if (minute == warm) warm_mb = mb;
      if (minute >= warm) {
        at.push_back(minute);
        rss.push_back(mb);
      }
    }
    lines = pipeline->lines().views().size();
    pipeline->control().request_stop();
    main_loop.join();
    pipeline->calls().end();
    pipeline->shutdown();
    host->calls = nullptr;
  }
  state.counters["rss_warm_mb"] = warm_mb;
  state.counters["rss_end_mb"] = rss.empty() ? 0.0 : rss.back();
  state.counters["slope_mb_per_min"] = slope(at, rss);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["minutes"] = minutes;
  state.SetLabel(runtimes ? "Whisper base + Marian base, random weights" : "scripted recogniser and translator");
}
BENCHMARK(BM_LiveSoak)->ArgName("runtimes")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
