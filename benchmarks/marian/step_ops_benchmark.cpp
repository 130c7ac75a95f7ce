// The translator's own step operations alone, one thread, at the sizes of a transformer-base
// decoding step with batch 16 and beam 4 (64 rows): the best-token pass over 60,000 stored logits
// and attention over a source of 22 positions. Run it once per kernel level
// (RIRAZOZADEZ_MARIAN_CPU=baseline, avx2, avx512) to compare the builds for each instruction set.
//
//   BM_BestTokens, BM_Attention: ms per operation.
#include <benchmark/benchmark.h>
#include <ggml.h>

#include <functional>
#include <random>

#include "inference/common/ggml_cpu_runtime.h"
#include "inference/marian/attention.h"
#include "inference/marian/row_best.h"

namespace {

using namespace inference::marian;

constexpr int64_t ROWS = 64, VOCAB = 60000, DIM = 512, HEADS = 8, SOURCE = 22, SENTENCES = 16;

// Random float tensors in one context.
struct Inputs {
  ggml_context* ctx = ggml_init({size_t(64) << 20, nullptr, false});
  std::mt19937 random{1};
  ggml_tensor* operator()(int64_t n0, int64_t n1, int64_t n2, int64_t n3) {
    ggml_tensor* t = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, n0, n1, n2, n3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (int64_t i = 0; i < ggml_nelements(t); ++i) static_cast<float*>(t->data)[i] = normal(random);
    return t;
  }
  ~Inputs() { ggml_free(ctx); }
};

// Times the operation `make` builds.
void run(benchmark::State& state, const std::function<ggml_tensor*(Inputs&)>& make) {
  Inputs inputs;
  ggml_cgraph* graph = ggml_new_graph(inputs.ctx);
  ggml_build_forward_expand(graph, make(inputs));
  inference::ggml_cpu::require();
  inference::ggml_cpu::GraphRunner runner;
  for (auto _ : state) runner.compute(graph, 1);
}

void BM_BestTokens(benchmark::State& state) {
  run(state, [](Inputs& in) { return best_log_probs(in.ctx, in(VOCAB, ROWS, 1, 1), 8); });
}

void BM_Attention(benchmark::State& state) {
  run(state, [](Inputs& in) {
    const int64_t dh = DIM / HEADS;
    return grouped_attention(in.ctx, in(DIM, ROWS, 1, 1), in(dh, SOURCE, HEADS, SENTENCES), in(dh, SOURCE, HEADS, SENTENCES),
                             nullptr);
  });
}

BENCHMARK(BM_BestTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Attention)->Unit(benchmark::kMillisecond);

}  // namespace
