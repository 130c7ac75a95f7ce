// Attention as a single graph operation: for every query row and head, the
// scaled products with the keys (plus an additive mask), their softmax and the weighted sum of the
// values, in one pass on the graph's thread pool, with the widest registers the processor has.
// Keys and values share one layout, so the sum adds whole value vectors instead of ggml's many
// short products over a transposed cache.
//
//   // q [dim, rows]; keys, values [head_dim, keys, heads, groups]; mask [keys, 1, 1, groups] or null
//   ggml_tensor* out = grouped_attention(ctx, q, keys, values, mask, {});                 // [dim, rows]
//   // a decoder's own earlier steps, kept step by step on the host (see AttentionHistory)
//   ggml_tensor* self = history_attention(ctx, q, &history, {k_stored, v_stored});       // [dim, rows]
#pragma once

#include <cstdint>
#include <initializer_list>

struct ggml_context;
struct ggml_tensor;

namespace inference::marian {

// The rows of q come in `groups` equal runs; each run attends to its group's keys and values. The
// products are scaled by 1 / sqrt(head_dim). `after` names tensors that must be computed first.
ggml_tensor* grouped_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* keys, ggml_tensor* values, ggml_tensor* mask,
                               std::initializer_list<ggml_tensor*> after);

// The keys and values of a beam search's earlier steps as they were computed, one block per step,
// never moved: a row of the current step finds its history through its ancestors' rows. Beams
// that continue other beams then cost an update of `rows` instead of a copy of every cache.
struct AttentionHistory {
  const float* const* keys = nullptr;    // per step: [stride floats, rows of that step]
  const float* const* values = nullptr;  // the same layout
  const int32_t* const* rows = nullptr;  // per step: for each current row, the row it descends from there
  int64_t steps = 0;
  int64_t stride = 0;  // floats from one row of a block to the next (at least heads * head_dim)
  int64_t heads = 1;
};

// Each row of q [heads * head_dim, rows] attends to its own history's `steps` keys and values
// (no mask). The history must stay unchanged until the graph has run; `after` as above (the
// writes of this step's keys and values into the last block).
ggml_tensor* history_attention(ggml_context* ctx, ggml_tensor* q, const AttentionHistory* history,
                               std::initializer_list<ggml_tensor*> after);

}  // namespace inference::marian
