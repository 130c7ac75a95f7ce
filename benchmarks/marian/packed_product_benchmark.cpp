// The packed 8-bit products alone, one thread, at the shapes of a transformer-base decoding step
// (64 rows: batch 16, beam 4) and of its encoder (336 rows), for each kernel the processor runs.
//
//   BM_PackedProduct/<kernel>/<in>/<out>/<rows>: kernel 0 AMX-INT8, 1 AVX-512 VNNI, 2 AVX-VNNI,
//   3 AVX-512 BW, 4 AVX2 (PackedKernel's order); the counter gives multiply-adds per second.
#include <benchmark/benchmark.h>
#include <ggml.h>

#include <random>
#include <vector>

#include "inference/common/ggml_cpu_runtime.h"
#include "inference/marian/packed_q8.h"

namespace {

using namespace inference::marian;

void BM_PackedProduct(benchmark::State& state) {
  const auto kernel = static_cast<PackedKernel>(state.range(0));
  const int64_t in = state.range(1), out = state.range(2), rows = state.range(3);
  if (!packed_q8_runs(kernel)) {
    state.SkipWithError("this processor or system does not run the kernel");
    return;
  }
  ggml_init_params params{size_t(in * out * 2 + in * rows * 16 + out * rows * 8 + (64 << 20)), nullptr, false};
  ggml_context* ctx = ggml_init(params);
  std::mt19937 random(1);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  std::vector<float> weights(static_cast<size_t>(in * out));
  for (auto& v : weights) v = normal(random);
  ggml_tensor* w = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, in, out);
  ggml_quantize_chunk(GGML_TYPE_Q8_0, weights.data(), w->data, 0, out, in, nullptr);
  pack_q8(w);
  ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, in, rows);
  for (int64_t i = 0; i < in * rows; ++i) static_cast<float*>(x->data)[i] = normal(random);
  ggml_tensor* bias = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, out);
  for (int64_t i = 0; i < out; ++i) static_cast<float*>(bias->data)[i] = normal(random);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, packed_q8_linear(ctx, w, bias, x, kernel));
  inference::ggml_cpu::require();
  inference::ggml_cpu::GraphRunner runner;
  for (auto _ : state) runner.compute(graph, 1);
  state.counters["mac_per_s"] =
      benchmark::Counter(double(in * out * rows) * double(state.iterations()), benchmark::Counter::kIsRate);
  ggml_free(ctx);
}

BENCHMARK(BM_PackedProduct)
    ->ArgNames({"kernel", "in", "out", "rows"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {512}, {60000}, {4, 64}})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {512}, {1536}, {4, 8, 12, 16, 32, 64, 336}})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {2048}, {512}, {4, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
