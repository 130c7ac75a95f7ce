// Attention as a single graph operation: for every query row and head, the
// scaled products with the keys (plus an additive mask), their softmax and the weighted sum of the
// values, in one pass on the graph's thread pool, with the widest registers the processor has.
// Keys and values share one layout, so the sum adds whole value vectors instead of ggml's many
// short products over a transposed cache.
//
//   // q [dim, rows]; keys, values [head_dim, keys, heads, groups]; mask [keys, 1, 1, groups] or null
//   ggml_tensor* out = grouped_attention(ctx, q, keys, values, mask);                     // [dim, rows]
//   // a decoder's own earlier steps, kept step by step on the host (see AttentionHistory)
//   ggml_tensor* self = history_attention(ctx, q, k, v, &history);                       // [dim, rows]
#pragma once

#include <cstdint>

struct ggml_context;
struct ggml_tensor;

namespace inference::marian {

// The rows of q come in `groups` equal runs; each run attends to its group's keys and values. The
// products are scaled by 1 / sqrt(head_dim).
ggml_tensor* grouped_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* keys, ggml_tensor* values, ggml_tensor* mask);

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
  float* step_keys = nullptr;    // the last step's blocks (keys[steps - 1], values[steps - 1]),
  float* step_values = nullptr;  // which the operation fills first
};

// Each row of q [heads * head_dim, rows] attends to its own history's `steps` keys and values
// (no mask). Each row's key and value of this step (rows of k and v, [heads * head_dim, rows],
// may be views) are written into the last step's blocks first: a row's own are the only ones of
// this step it reads. The history must stay unchanged until the graph has run.
ggml_tensor* history_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                               const AttentionHistory* history);

}  // namespace inference::marian
