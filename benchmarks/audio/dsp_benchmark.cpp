// Throughput of the decimator and the resampler on one core, reported as multiples of real
// time ("x_realtime": seconds of 48 kHz audio processed per second of CPU).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "vorlang/audio/dsp/decimator.h"
#include "vorlang/audio/dsp/resampler.h"

namespace {

std::vector<float> speechlike(std::size_t n, double rate) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = i / rate;
    x[i] = float(8000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1870 * t) +
                 1000 * std::sin(2 * M_PI * 9100 * t));
  }
  return x;
}

void report_realtime(benchmark::State& state, double seconds_per_iteration) {
  state.counters["x_realtime"] =
      benchmark::Counter(seconds_per_iteration * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The audio loop's use: 1440-sample blocks at 48 kHz down to 480 samples at 16 kHz.
void BM_Decimator48kBlocks(benchmark::State& state) {
  const auto x = speechlike(48000, 48000);
  vorlang::Decimator decimate;
  for (auto _ : state) {
    for (std::size_t at = 0; at < x.size(); at += 1440) {
      auto out = decimate(std::span<const float>(x.data() + at, 1440));
      benchmark::DoNotOptimize(out.data());
    }
  }
  report_realtime(state, 1.0);
}
BENCHMARK(BM_Decimator48kBlocks)->Unit(benchmark::kMillisecond);

// Streaming resampling of 48 kHz input in 10 ms pieces, to `dst`.
void BM_Resampler48kStream(benchmark::State& state) {
  const int dst = int(state.range(0));
  const auto x = speechlike(48000, 48000);
  for (auto _ : state) {
    vorlang::Resampler resampler(48000, dst);
    for (std::size_t at = 0; at < x.size(); at += 480) {
      auto out = resampler.push(std::span<const float>(x.data() + at, 480));
      benchmark::DoNotOptimize(out.data());
    }
  }
  report_realtime(state, 1.0);
}
BENCHMARK(BM_Resampler48kStream)->Arg(16000)->Arg(44100)->Unit(benchmark::kMillisecond);

// The computer-audio case: a 44.1 kHz capture brought to 48 kHz.
void BM_Resampler44kTo48k(benchmark::State& state) {
  const auto x = speechlike(44100, 44100);
  for (auto _ : state) {
    vorlang::Resampler resampler(44100, 48000);
    for (std::size_t at = 0; at < x.size(); at += 441) {
      auto out = resampler.push(std::span<const float>(x.data() + at, 441));
      benchmark::DoNotOptimize(out.data());
    }
  }
  report_realtime(state, 1.0);
}
BENCHMARK(BM_Resampler44kTo48k)->Unit(benchmark::kMillisecond);

}  // namespace
