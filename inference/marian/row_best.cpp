/*
 * Finds each decoding row's best tokens as one ggml custom operation. best_log_probs adds a node
 * whose callback, best_rows, runs on the pool's threads over interleaved rows and calls the widest
 * kernel build for the processor. Each output row holds count pairs of a score and a token, and
 * the token's int32 bits sit in a float slot. read_best unpacks those pairs once the graph has
 * been computed, and scan_logits hands pieces of a row to the matching scan kernel.
 */
#include "inference/marian/row_best.h"

#include <ggml.h>

#include <cstring>

#include "inference/marian/cpu_features.h"
#include "inference/marian/row_best_kernel.h"

namespace inference::marian {
namespace {

simd::BestOfLogits best_of_logits() {
  // The function-local static makes the choice on the first call only, and every later call reuses
  // it.
  static const simd::BestOfLogits best = widest_build(simd::avx512_best_of_logits(), simd::avx2_best_of_logits(),
                                                      simd::BestOfLogits(simd::best_of_logits<simd::Lanes<4>>));
  return best;
}

simd::ScanLogits scan_of_logits() {
  static const simd::ScanLogits scan = widest_build(simd::avx512_scan_logits(), simd::avx2_scan_logits(),
                                                    simd::ScanLogits(simd::scan_logits<simd::Lanes<4>>));
  return scan;
}

// Each thread takes every nth row; a row's log-probabilities are x - log(sum e^x).
void best_rows(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* logits = dst->src[0];
  const auto vocab = static_cast<size_t>(logits->ne[0]);
  // Each entry takes two floats, so an output row 16 wide holds 8 tokens.
  const auto count = static_cast<size_t>(dst->ne[0] / 2);
  const simd::BestOfLogits best_of = best_of_logits();
  std::vector<ScoredToken> best;
  // keep_best inserts before it pops the last entry, so the list briefly holds count + 1.
  best.reserve(count + 1);
  // Rows start at ith and step by nth, so threads never share a row: with 3 rows and 2 threads,
  // thread 0 takes rows 0 and 2 and thread 1 takes row 1.
  for (int64_t row = ith; row < dst->ne[1]; row += nth) {
    const auto* x = reinterpret_cast<const float*>(static_cast<const char*>(logits->data) + row * logits->nb[1]);
    best_of(x, vocab, count, best);
    auto* to = reinterpret_cast<float*>(static_cast<char*>(dst->data) + row * dst->nb[1]);
    for (size_t k = 0; k < count; ++k) {
      to[2 * k] = best[k].score;
      // memcpy stores the token's bits unchanged in a float slot, and read_best copies them back
      // the same way.
      std::memcpy(&to[2 * k + 1], &best[k].token, sizeof(int32_t));
    }
  }
}

}  // namespace

ggml_tensor* best_log_probs(ggml_context* ctx, ggml_tensor* logits, size_t count) {
  ggml_tensor* args[] = {logits};
  // GGML_N_TASKS_MAX lets ggml hand the callback to every thread of the pool.
  return ggml_custom_4d(ctx, GGML_TYPE_F32, static_cast<int64_t>(2 * count), logits->ne[1], 1, 1, args, 1, best_rows,
                        GGML_N_TASKS_MAX, nullptr);
}

void scan_logits(const float* x, size_t n, int32_t first_token, size_t count, RowScan& scan) {
  scan_of_logits()(x, n, first_token, count, scan);
}

void read_best(const ggml_tensor* best, std::vector<ScoredToken>& out) {
  const auto count = static_cast<size_t>(best->ne[0] / 2);
  const auto rows = static_cast<size_t>(best->ne[1]);
  // Entries are laid out row by row, so row r's k-th best is at r * count + k.
  out.resize(rows * count);
  for (size_t row = 0; row < rows; ++row) {
    const auto* from = reinterpret_cast<const float*>(static_cast<const char*>(best->data) + row * best->nb[1]);
    for (size_t k = 0; k < count; ++k) {
      out[row * count + k].score = from[2 * k];
      std::memcpy(&out[row * count + k].token, &from[2 * k + 1], sizeof(int32_t));
    }
  }
}

}  // namespace inference::marian
