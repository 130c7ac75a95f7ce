// OwnSpeech.process per 30 ms block while the ring is full (32 clips): the clips are spoken one
// after another and come back as an echo, so every block pays for the history, the release and
// the subtraction, and the blocks where a clip is located pay for its searches. Reported as
// microseconds per block and as the share of one core that a 48 kHz capture costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "vorlang/output/own_speech.h"

namespace {

using vorlang::OwnSpeech;
using vorlang::Rendered;

constexpr std::size_t BLOCK = 1440;
constexpr int CLIPS = 32;
constexpr double CLIP_S = 2.5;  // a spoken line
constexpr double GAP_S = 0.5;
constexpr double DELAY_S = 0.137;

// Noise shaped into syllables, in -1 ... 1: broadband like speech, never silent for long.
std::vector<float> syllables(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 0.15f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = normal(random) * float(0.3 + 0.7 * std::abs(std::sin(i * 3.14159 / 9600)));
  return x;
}

struct Scene {
  std::vector<std::vector<float>> clips;
  std::vector<double> starts;
  std::vector<float> stream;
  Scene() {
    const auto clip_n = std::size_t(CLIP_S * 48000);
    const auto step = (CLIP_S + GAP_S) * 48000;
    stream.assign(std::size_t(step * (CLIPS + 1)) / BLOCK * BLOCK, 0.0f);
    std::mt19937 random(1);
    std::normal_distribution<float> hiss(0.0f, 30.0f);
    for (float& v : stream) v = hiss(random);
    for (int c = 0; c < CLIPS; ++c) {
      clips.push_back(syllables(clip_n, unsigned(c + 2)));
      starts.push_back(0.5 + c * (CLIP_S + GAP_S));
      const auto at = std::size_t((starts.back() + DELAY_S) * 48000);
      for (std::size_t k = 0; k < clip_n && at + k < stream.size(); ++k) stream[at + k] += clips.back()[k] * 32767.0f * 0.6f;
    }
  }
};

void BM_OwnSpeechProcess(benchmark::State& state) {
  static const Scene scene;
  const double t0 = 1000.0;
  std::size_t blocks = 0;
  double total_us = 0.0;
  double worst_us = 0.0;
  std::vector<float> block(BLOCK);
  for (auto _ : state) {
    state.PauseTiming();
    Rendered rendered;
    int owner = 0;
    rendered.add_taker(&owner, [](const std::string&) { return true; });
    // The ring is full before the filter starts and before the first of the measured clips.
    for (int c = 0; c < CLIPS; ++c) rendered.add("Speakers", scene.clips[std::size_t(c)], 48000, t0 - 100.0);
    OwnSpeech own(rendered, [](const std::string&) { return true; });
    state.ResumeTiming();
    std::size_t next = 0;
    for (std::size_t i = 0; i < scene.stream.size(); i += BLOCK) {
      const double wall = t0 + double(i) / 48000;
      state.PauseTiming();
      if (next < scene.starts.size() && wall + 0.03 >= t0 + scene.starts[next]) {
        rendered.add("Speakers", scene.clips[next], 48000, t0 + scene.starts[next]);
        ++next;
      }
      std::copy_n(scene.stream.begin() + std::ptrdiff_t(i), BLOCK, block.begin());
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(own.process(block, wall));
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      total_us += us;
      worst_us = std::max(worst_us, us);
      ++blocks;
    }
  }
  // Time per block against the block's own 30 ms: the share of one core.
  const double per_block_us = total_us / double(blocks);
  state.counters["us_per_block"] = per_block_us;
  state.counters["core_percent"] = 100.0 * per_block_us / 30000.0;
  state.counters["worst_block_us"] = worst_us;
  state.counters["blocks"] = double(blocks) / double(state.iterations());
}
BENCHMARK(BM_OwnSpeechProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
