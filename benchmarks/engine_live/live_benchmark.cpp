// The live pipeline's costs: the audio loop's work per 30 ms block (metering, speech decision,
// histories, recording into the call, phrase cutting) as a share of one core; and the time
// from a phrase's end (its final work item queued) to its "line" event with the real Whisper
// recogniser at "base" size with random weights on 4 threads, the language given and detected.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "benchmarks/whisper/random_model.h"
#include "support/testing/temp_dir.h"
#include "vorlang/engine/live/live_pipeline.h"
#include "vorlang/engine/live/tests/fake_host.h"
#include "vorlang/recognition/whisper_ear.h"
#include "vorlang/recognition/whisper_runtime.h"

namespace {

using namespace vorlang;
using namespace vorlang::live;

std::vector<int16_t> noise(std::size_t n, float level, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> sample(0.0f, level);
  std::vector<int16_t> out(n);
  for (auto& v : out) v = static_cast<int16_t>(std::clamp(sample(random), -32768.0f, 32767.0f));
  return out;
}

// One minute of 48 kHz input alternating 3 s of loud noise and 1 s of quiet, per iteration.
void BM_AudioLoopPerBlock(benchmark::State& state) {
  support::testing::TempDir dir;
  testing::FakeHost host;
  host.dir = dir.path();
  auto pipeline = std::make_shared<LivePipeline>(host);
  host.pipeline = pipeline.get();
  pipeline->start_worker();
  const std::size_t blocks = 2000;
  std::vector<Block> input;
  for (std::size_t i = 0; i < blocks; ++i)
    input.push_back(noise(1440, (i % 133) < 100 ? 3000.0f : 30.0f, static_cast<unsigned>(i)));
  double looped = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto source = std::make_shared<testing::ScriptedSource>("bench", MIC_RATE);
    auto inp = std::make_shared<Input>(0, source, 0, std::vector<int>{0});
    pipeline->set_inputs({inp});
    pipeline->stop.clear();
    pipeline->start_call();
    for (const auto& b : input) source->push(b);
    inp->frames->put(FrameItem(EndOfStream{}));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    pipeline->loop(inp);
    looped += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    pipeline->end_call();
    state.ResumeTiming();
  }
  const double all_blocks = double(blocks) * double(state.iterations());
  state.counters["per_block_us"] = looped / all_blocks * 1e6;
  state.counters["core_share"] = looped / (all_blocks * BLOCK_S);
  pipeline->shutdown();
}
BENCHMARK(BM_AudioLoopPerBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class WhisperHost : public testing::FakeHost {
 public:
  explicit WhisperHost(std::shared_ptr<recognition::Ear> ear) : whisper_(std::move(ear)) {}
  std::shared_ptr<recognition::Ear> ear() override { return whisper_; }

 private:
  std::shared_ptr<recognition::Ear> whisper_;
};

class CachedRuntime final : public recognition::WhisperRuntime {
 public:
  explicit CachedRuntime(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path cached(const std::string&) const override { return file_; }
  std::filesystem::path fetch(const std::string&) const override { return file_; }
  std::unique_ptr<recognition::WhisperModel> load(const std::filesystem::path& file,
                                                  const recognition::WhisperPlacement& where) const override {
    return real_->load(file, where);
  }

 private:
  std::filesystem::path file_;
  support::testing::TempDir dir_;
  // Random weights never stop by themselves: 12 tokens is about what 3 s of speech gives.
  std::shared_ptr<const recognition::WhisperRuntime> real_ = recognition::ggml_whisper_runtime(dir_.path(), 12);
};

// Arguments: detect the language (0/1). Reports the median and the 95th percentile.
void BM_PhraseEndToLine(benchmark::State& state) {
  const bool detect = state.range(0) != 0;
  auto runtime = std::make_shared<CachedRuntime>(bench::random_whisper_model(bench::WHISPER_SIZES[0]));
  auto ear = std::make_shared<recognition::WhisperEar>(CPU, "base", runtime, recognition::WhisperEarOptions{.cpus = 8});
  support::testing::TempDir dir;
  WhisperHost host(ear);
  host.dir = dir.path();
  if (!detect)
    host.set_settings(support::Json::parse(R"({"speakers":[{"name":"Ana","where":"room","lang":"es","mic":""}],
                                               "mic":"","loopback":"","keep":"none"})"));
  auto pipeline = std::make_shared<LivePipeline>(host);
  host.pipeline = pipeline.get();
  pipeline->start_worker();
  auto inp = std::make_shared<Input>(0, std::make_shared<testing::ScriptedSource>("bench", RATE), 0,
                                     std::vector<int>{0});
  pipeline->set_inputs({inp});
  auto call = pipeline->start_call();
  const auto audio = noise(3 * RATE, 3000.0f, 7);
  std::vector<double> latencies;
  int64_t seq = 0;
  double t = 0.0;
  for (auto _ : state) {
    WorkItem item;
    item.inp = inp;
    item.seq = ++seq;
    item.a16 = audio;
    item.t0 = t;
    item.t1 = t += 3.0;
    t += 60.0;  // never a continuation
    item.call = call;
    const auto start = std::chrono::steady_clock::now();
    item.wall = support::wall_seconds();
    pipeline->queue(std::move(item));
    host.wait_for([&] {
      for (const auto& e : host.events())
        if ((e["type"] == "line" || e["type"] == "drop" || e["type"] == "error") && e["seq"] == seq) return true;
      return false;
    }, 120.0);
    latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_s"] = latencies[latencies.size() / 2];
  state.counters["p95_s"] = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
  state.SetLabel(detect ? "base, language detected" : "base, language given");
  pipeline->end_call();
  pipeline->shutdown();
}
BENCHMARK(BM_PhraseEndToLine)->ArgNames({"detect"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
