// The QR code of a phone address is drawn anew on every state request of the PC page: the
// encoder tries all eight masks each time. Typical addresses (version 3) and the largest symbol.
#include <benchmark/benchmark.h>

#include <string>

#include "pairwave/qr_svg.h"

namespace {

void BM_QrSvg(benchmark::State& state) {
  std::string text = "http://192.168.100.200:8766/p/AbCdEfGhIjKlMnOpQrStUv";
  text.resize(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(pairwave::qr_svg(text));
  state.SetLabel(std::to_string(state.range(0)) + " bytes");
}
BENCHMARK(BM_QrSvg)->Arg(52)->Arg(106)->Arg(213)->Unit(benchmark::kMicrosecond);

}  // namespace
