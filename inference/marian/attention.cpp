/*
 * Wraps attention as ggml custom operations that run on the graph's threads. grouped_attention
 * passes q, keys, values and mask to attend. history_attention passes q, k and v, with the
 * AttentionHistory as userdata, to attend_history. attend_history first copies each row's new key
 * and value into the last step's blocks, then reaches every earlier step through the row's
 * ancestor rows. Both gather one key pointer and one value pointer per position and hand them to
 * the row function picked once for the processor.
 */
#include "inference/marian/attention.h"

#include <ggml.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "inference/marian/attention_head.h"
#include "inference/marian/cpu_features.h"

namespace inference::marian {
namespace {

// Source indices follow the order of the args arrays below; history_attention passes only three,
// so MASK is never read there.
enum Source { QUERIES, KEYS, VALUES, MASK };

// Address of element (0, i1, i2, i3) from the byte strides nb, so views with gaps between rows
// work too.
const float* at(const ggml_tensor* t, int64_t i1, int64_t i2 = 0, int64_t i3 = 0) {
  return reinterpret_cast<const float*>(static_cast<const char*>(t->data) + i1 * t->nb[1] + i2 * t->nb[2] + i3 * t->nb[3]);
}

// The static is set on the first call and reused by every thread and every call afterwards.
simd::AttendRow attend_row() {
  static const simd::AttendRow row =
      widest_build(simd::avx512_attend_row(), simd::avx2_attend_row(), simd::AttendRow(simd::attend_row<simd::Lanes<4>>));
  return row;
}

// One row's addresses of keys and values, and the weights' scratch.
struct Scratch {
  Scratch(int64_t n, int64_t heads)
      : keys(static_cast<size_t>(n)), values(static_cast<size_t>(n)), weights(static_cast<size_t>(n * heads)) {}
  std::vector<const float*> keys, values;
  std::vector<float> weights;
};

float scale_of(int64_t dh) { return 1.0f / std::sqrt(static_cast<float>(dh)); }

float* out_row(ggml_tensor* dst, int64_t row) { return reinterpret_cast<float*>(static_cast<char*>(dst->data) + row * dst->nb[1]); }

// Each thread takes a run of neighbouring rows: the beams of a sentence share most of their keys.
void attend(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* q = dst->src[QUERIES];
  const ggml_tensor* keys = dst->src[KEYS];
  const ggml_tensor* values = dst->src[VALUES];
  const ggml_tensor* mask = dst->src[MASK];
  const int64_t dh = keys->ne[0], n = keys->ne[1], heads = keys->ne[2], groups = keys->ne[3];
  const int64_t rows = q->ne[1], rows_per_group = rows / groups;
  // Floats from one head of a key to the next; values are read with the same stride, so keys and
  // values must share this layout.
  const int64_t head_stride = keys->nb[2] / int64_t(sizeof(float));
  const simd::AttendRow attend = attend_row();
  Scratch s(n, heads);
  // Contiguous runs that cover every row once: 10 rows over 4 threads give rows 0-1, 2-4, 5-6 and
  // 7-9.
  for (int64_t row = rows * ith / nth; row < rows * (ith + 1) / nth; ++row) {
    // With 8 rows in 2 groups, rows 4 to 7 read group 1's keys, values and mask row.
    const int64_t group = row / rows_per_group;
    for (int64_t j = 0; j < n; ++j) {
      s.keys[j] = at(keys, j, 0, group);
      s.values[j] = at(values, j, 0, group);
    }
    attend(at(q, row), s.keys.data(), s.values.data(), head_stride, mask ? at(mask, 0, 0, group) : nullptr, n, heads, dh,
           scale_of(dh), s.weights.data(), out_row(dst, row));
  }
}

void attend_history(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const auto& history = *static_cast<const AttentionHistory*>(userdata);
  const ggml_tensor* q = dst->src[QUERIES];
  const int64_t heads = history.heads, dh = q->ne[0] / heads, n = history.steps, rows = q->ne[1];
  const simd::AttendRow attend = attend_row();
  Scratch s(n, heads);
  const ggml_tensor* k_new = dst->src[KEYS];
  const ggml_tensor* v_new = dst->src[VALUES];
  const size_t row_bytes = static_cast<size_t>(q->ne[0]) * sizeof(float);
  for (int64_t row = rows * ith / nth; row < rows * (ith + 1) / nth; ++row) {
    // Each thread copies only the rows it then attends, and a row reads no other row's key or
    // value of this step, so no thread waits for another's copies.
    std::memcpy(history.step_keys + row * history.stride, at(k_new, row), row_bytes);
    std::memcpy(history.step_values + row * history.stride, at(v_new, row), row_bytes);
    for (int64_t j = 0; j < n; ++j) {
      const int64_t offset = history.rows[j][row] * history.stride;
      s.keys[j] = history.keys[j] + offset;
      s.values[j] = history.values[j] + offset;
    }
    // Heads sit side by side in a history row, so each head follows the previous one after dh
    // floats.
    attend(at(q, row), s.keys.data(), s.values.data(), dh, nullptr, n, heads, dh, scale_of(dh), s.weights.data(),
           out_row(dst, row));
  }
}

}  // namespace

ggml_tensor* grouped_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* keys, ggml_tensor* values, ggml_tensor* mask) {
  ggml_tensor* args[] = {q, keys, values, mask};  // a missing mask stays a null source
  return ggml_custom_4d(ctx, GGML_TYPE_F32, q->ne[0], q->ne[1], 1, 1, args, 4, attend, GGML_N_TASKS_MAX, nullptr);
}

ggml_tensor* history_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                               const AttentionHistory* history) {
  ggml_tensor* args[] = {q, k, v};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, q->ne[0], q->ne[1], 1, 1, args, 3, attend_history, GGML_N_TASKS_MAX,
                        const_cast<AttentionHistory*>(history));
}

}  // namespace inference::marian
