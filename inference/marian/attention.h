// Attention as a single graph operation: for every query row and head, the
// scaled products with the keys (plus an additive mask), their softmax and the weighted sum of the
// values, in one pass on the graph's thread pool. Keys and values share one layout, so the sum
// adds whole value vectors instead of ggml's many short products over a transposed cache.
//
//   // q [dim, rows]; keys, values [head_dim, keys, heads, groups]; mask [keys, 1, 1, groups] or null
//   ggml_tensor* out = grouped_attention(ctx, q, keys, values, mask, {k_stored, v_stored});   // [dim, rows]
#pragma once

#include <initializer_list>

struct ggml_context;
struct ggml_tensor;

namespace inference::marian {

// The rows of q come in `groups` equal runs; each run attends to its group's keys and values. The
// products are scaled by 1 / sqrt(head_dim). `after` names tensors that must be computed first
// (the writes of this step's keys and values into the cache the views read).
ggml_tensor* grouped_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* keys, ggml_tensor* values, ggml_tensor* mask,
                            std::initializer_list<ggml_tensor*> after);

}  // namespace inference::marian
