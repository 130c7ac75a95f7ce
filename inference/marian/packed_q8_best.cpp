// The output layer's product and the best-token pass in one: each thread multiplies its run of
// the vocabulary's slices a few groups at a time and takes their logits into running per-row sums and best
// lists while they are still in the cache, so the logits of a step are never stored whole.
#include <ggml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "inference/marian/packed_q8.h"
#include "inference/marian/packed_q8_layout.h"
#include "inference/marian/row_best.h"

namespace inference::marian {

using namespace packed;

namespace {

// The vocabulary's fixed slices, shared out among the threads in runs. Each slice's sum is kept
// apart, so that the result does not depend on how many threads ran (more than SLICES idle).
constexpr int64_t SLICES = 64;
constexpr int64_t CHUNK_GROUPS = 64;  // groups multiplied at a time (1024 logits of each row)
enum Source { WEIGHTS, INPUT, BANNED, BIAS };

// A slice's summary of a row: [top, sum, (logit, token) x count], token -1 past its candidates. The
// best logits of a thread's whole run go with its first slice: they are exact whatever the split.
int64_t summary_floats(size_t count) { return 2 + 2 * static_cast<int64_t>(count); }

void summarise_share(ggml_tensor* dst, int ith, int nth, void* kernels) {
  const ggml_tensor* w = dst->src[WEIGHTS];
  const ggml_tensor* xq = dst->src[INPUT];
  const ggml_tensor* banned = dst->src[BANNED];
  const ggml_tensor* bias = dst->src[BIAS];
  const int64_t in = w->ne[0], groups = w->ne[1] / GROUP, blocks = in / BLOCK, rows = xq->ne[1];
  const auto count = static_cast<size_t>((dst->ne[0] - 2) / 2);
  const int64_t banned_token = banned ? *static_cast<const int32_t*>(banned->data) : -1;
  const auto& k = *static_cast<const PackedKernels*>(kernels);
  const int64_t threads = std::min<int64_t>(nth, SLICES);
  if (ith >= threads) return;
  auto summary = [&](int64_t slice, int64_t r) {
    return reinterpret_cast<float*>(static_cast<char*>(dst->data) + r * dst->nb[1] + slice * dst->nb[2]);
  };
  std::vector<float> logits;
  std::vector<RowScan> scans(static_cast<size_t>(rows));
  const int64_t first_slice = SLICES * ith / threads, last_slice = SLICES * (ith + 1) / threads;
  for (int64_t slice = first_slice; slice < last_slice; ++slice) {
    for (auto& scan : scans) {
      scan.top = -INFINITY;
      scan.sum = 0;
    }
    const int64_t last = groups * (slice + 1) / SLICES;
    for (int64_t g = groups * slice / SLICES; g < last; g += CHUNK_GROUPS) {
      const int64_t n = std::min(CHUNK_GROUPS, last - g), columns = n * GROUP, token0 = g * GROUP;
      logits.resize(static_cast<size_t>(rows * columns));
      k.groups(static_cast<const uint8_t*>(w->data) + packed_offset(g, blocks, 0), n, blocks,
               static_cast<const uint8_t*>(xq->data), xq->nb[1], rows, in,
               bias ? static_cast<const float*>(bias->data) + token0 : nullptr, logits.data(), columns);
      for (int64_t r = 0; r < rows; ++r) {
        float* row = logits.data() + r * columns;
        if (banned_token >= token0 && banned_token < token0 + columns) row[banned_token - token0] = -INFINITY;
        scan_logits(row, static_cast<size_t>(columns), static_cast<int32_t>(token0), count, scans[r]);
      }
    }
    for (int64_t r = 0; r < rows; ++r) {
      float* out = summary(slice, r);
      out[0] = scans[r].top;
      out[1] = static_cast<float>(scans[r].sum);
    }
  }
  for (int64_t slice = first_slice; slice < last_slice; ++slice) {
    for (int64_t r = 0; r < rows; ++r) {
      const std::vector<ScoredToken>& best = scans[r].best;
      float* out = summary(slice, r);
      for (size_t i = 0; i < count; ++i) {
        const ScoredToken t = slice == first_slice && i < best.size() ? best[i] : ScoredToken{-INFINITY, -1};
        out[2 + 2 * i] = t.score;
        std::memcpy(&out[3 + 2 * i], &t.token, sizeof(int32_t));
      }
    }
  }
}

// Each thread takes a run of rows: log(sum e^x) from the summaries' sums, and the best of their lists.
void merge_summaries(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* summaries = dst->src[0];
  const auto count = static_cast<size_t>(dst->ne[0] / 2);
  const int64_t rows = dst->ne[1];
  std::vector<ScoredToken> candidates;
  for (int64_t r = rows * ith / nth; r < rows * (ith + 1) / nth; ++r) {
    auto summary = [&](int64_t slot) {
      return reinterpret_cast<const float*>(static_cast<const char*>(summaries->data) + r * summaries->nb[1] + slot * summaries->nb[2]);
    };
    float top = -INFINITY;
    for (int64_t p = 0; p < SLICES; ++p) top = std::max(top, summary(p)[0]);
    double total = 0;
    candidates.clear();
    for (int64_t p = 0; p < SLICES; ++p) {
      const float* s = summary(p);
      if (s[0] != -INFINITY) total += double(s[1]) * std::exp(double(s[0]) - double(top));
      for (size_t i = 0; i < count; ++i) {
        ScoredToken t{s[2 + 2 * i], 0};
        std::memcpy(&t.token, &s[3 + 2 * i], sizeof(int32_t));
        if (t.token >= 0) candidates.push_back(t);
      }
    }
    const auto lse = static_cast<float>(double(top) + std::log(total));
    const size_t kept = std::min(count, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                      [](const ScoredToken& a, const ScoredToken& b) {
                        return a.score > b.score || (a.score == b.score && a.token < b.token);
                      });
    auto* out = reinterpret_cast<float*>(static_cast<char*>(dst->data) + r * dst->nb[1]);
    for (size_t i = 0; i < count; ++i) {
      const ScoredToken t = i < kept ? candidates[i] : ScoredToken{-INFINITY, -1};
      out[2 * i] = t.score - lse;
      std::memcpy(&out[2 * i + 1], &t.token, sizeof(int32_t));
    }
  }
}

}  // namespace

ggml_tensor* packed_q8_best_log_probs(ggml_context* ctx, ggml_tensor* w, ggml_tensor* bias, ggml_tensor* x, size_t count,
                                      ggml_tensor* banned) {
  const PackedKernels& kernels = kernels_of(packed_kernel_for_rows(x->ne[1]));
  ggml_tensor* args[] = {w, quantized_rows(ctx, x, kernels), banned, bias};
  ggml_tensor* summaries = ggml_custom_4d(ctx, GGML_TYPE_F32, summary_floats(count), x->ne[1], SLICES, 1, args, bias ? 4 : 3,
                                      summarise_share, GGML_N_TASKS_MAX, const_cast<PackedKernels*>(&kernels));
  ggml_tensor* merge_args[] = {summaries};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, 2 * static_cast<int64_t>(count), x->ne[1], 1, 1, merge_args, 1, merge_summaries,
                        GGML_N_TASKS_MAX, nullptr);
}

}  // namespace inference::marian
