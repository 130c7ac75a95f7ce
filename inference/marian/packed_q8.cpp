/*
 * Builds ggml custom operations for Q8_0 matrix products and row lookups on weights that pack_q8
 * has rearranged in place, and picks a kernel set for this processor. pack_q8 rewrites each group
 * of GROUP rows block by block: first the group's half-precision scales, then its bytes
 * interleaved in runs of four per row. multiply, gather_rows and the kernels all find blocks
 * through packed_offset. packed_q8_linear adds two operations: one quantizes the input rows with
 * the chosen kernels, and one splits the weight groups among threads.
 */
#include "inference/marian/packed_q8.h"

#include <ggml.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "inference/marian/cpu_features.h"
#include "inference/marian/packed_q8_layout.h"

namespace inference::marian {

using namespace packed;

namespace {

// Each thread takes a share of the row groups and runs them over every input row.
void multiply(ggml_tensor* dst, int ith, int nth, void* kernels) {
  const ggml_tensor* w = dst->src[0];
  const ggml_tensor* xq = dst->src[1];
  const ggml_tensor* bias = dst->src[2];
  const int64_t in = w->ne[0], groups = w->ne[1] / GROUP, blocks = in / BLOCK;
  // Splits the groups evenly among threads. For example, 10 groups on 4 threads gives the ranges
  // 0..2, 2..5, 5..7 and 7..10. When there are more threads than groups, some ranges are empty.
  const int64_t first = groups * ith / nth, last = groups * (ith + 1) / nth;
  if (first == last) return;
  // The weights, the bias and the output columns are all offset to the first group. The output
  // stride is converted from bytes to floats.
  static_cast<const PackedKernels*>(kernels)->groups(
      static_cast<const uint8_t*>(w->data) + packed_offset(first, blocks, 0), last - first, blocks,
      static_cast<const uint8_t*>(xq->data), xq->nb[1], xq->ne[1], in,
      bias ? static_cast<const float*>(bias->data) + first * GROUP : nullptr, static_cast<float*>(dst->data) + first * GROUP,
      dst->nb[1] / int64_t(sizeof(float)));
}

void gather_rows(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* table = dst->src[0];
  const ggml_tensor* ids = dst->src[1];
  const int64_t dim = table->ne[0], blocks = dim / BLOCK, n = ids->ne[0];
  const auto* data = static_cast<const uint8_t*>(table->data);
  for (int64_t i = n * ith / nth; i < n * (ith + 1) / nth; ++i) {
    const int64_t row = static_cast<const int32_t*>(ids->data)[i];
    // A table row lives in group row / GROUP, at lane row % GROUP within that group.
    const int64_t group = row / GROUP, lane = row % GROUP;
    auto* out = reinterpret_cast<float*>(static_cast<char*>(dst->data) + i * dst->nb[1]);
    for (int64_t b = 0; b < blocks; ++b) {
      const uint8_t* blk = data + packed_offset(group, blocks, b);
      ggml_fp16_t half;
      // The lane's half-precision scale is two bytes at 2 * lane. memcpy reads it without assuming
      // alignment.
      std::memcpy(&half, blk + 2 * lane, sizeof half);
      const float d = ggml_fp16_to_fp32(half);
      // Byte k of a lane uses the same index as pack_q8. For example, lane 3, k = 5 is at 2 *
      // GROUP + 64 + 12 + 1.
      for (int64_t k = 0; k < BLOCK; ++k)
        out[b * BLOCK + k] = d * float(static_cast<int8_t>(blk[2 * GROUP + 64 * (k / 4) + 4 * lane + k % 4]));
    }
  }
}

}  // namespace

namespace packed {

const PackedKernels& kernels_of(PackedKernel kernel) {
  switch (kernel) {
    case PackedKernel::amx_int8: return amx_int8_kernels();
    case PackedKernel::avx512_vnni: return avx512_vnni_kernels();
    case PackedKernel::avx512bw: return avx512bw_kernels();
    case PackedKernel::avx2: return avx2_kernels();
    // avx_vnni leaves the switch, so every path ends in a return.
    case PackedKernel::avx_vnni: break;
  }
  return avx_vnni_kernels();
}

namespace {

void quantize_rows(ggml_tensor* dst, int ith, int nth, void* kernels) {
  const ggml_tensor* x = dst->src[0];
  const int64_t rows = x->ne[1];
  const auto quantize = static_cast<const PackedKernels*>(kernels)->quantize;
  for (int64_t row = rows * ith / nth; row < rows * (ith + 1) / nth; ++row)
    quantize(reinterpret_cast<const float*>(static_cast<const char*>(x->data) + row * x->nb[1]),
             static_cast<uint8_t*>(dst->data) + row * dst->nb[1], x->ne[0]);
}

}  // namespace

ggml_tensor* quantized_rows(ggml_context* ctx, ggml_tensor* x, const PackedKernels& kernels) {
  // The kernels outlive every graph, so ggml may keep a pointer to them.
  ggml_tensor* args[] = {x};
  // The result holds one quantized row of quantized_row_bytes(in) bytes per input row. The kernel
  // set is passed as ggml's user data.
  return ggml_custom_4d(ctx, GGML_TYPE_I8, quantized_row_bytes(x->ne[0]), x->ne[1], 1, 1, args, 1, quantize_rows,
                        GGML_N_TASKS_MAX, const_cast<PackedKernels*>(&kernels));
}


}  // namespace packed

bool packed_q8_runs(PackedKernel kernel) {
  const CpuFeatures& cpu = cpu_features();
  const bool base = cpu.avx2 && cpu.f16c && cpu.fma;
  switch (kernel) {
    case PackedKernel::amx_int8: return base && cpu.avx512 && amx_int8_usable();
    case PackedKernel::avx512_vnni: return base && cpu.avx512_vnni;
    case PackedKernel::avx512bw: return base && cpu.avx512;
    case PackedKernel::avx2: return base;
    case PackedKernel::avx_vnni: break;
  }
  return base && cpu.avx_vnni;
}

std::optional<PackedKernel> best_packed_kernel() {
  // The probe runs only once; later calls return the cached result.
  static const std::optional<PackedKernel> best = []() -> std::optional<PackedKernel> {
    // The order is the preference order. AVX-VNNI is tried before AVX-512 without VNNI.
    for (PackedKernel k : {PackedKernel::amx_int8, PackedKernel::avx512_vnni, PackedKernel::avx_vnni, PackedKernel::avx512bw,
                          PackedKernel::avx2})
      if (packed_q8_runs(k)) return k;
    return std::nullopt;
  }();
  return best;
}

PackedKernel packed_kernel_for_rows(int64_t rows) {
  constexpr int64_t FEW_ROWS = 8;  // measured: at 4 rows VNNI takes two thirds of the tiles' time, at 8 the same
  // Dereferenced unchecked, so callers need packed_q8_supported() to be true.
  const PackedKernel best = *best_packed_kernel();
  // With AMX available, batches of at most 8 rows go to AVX-512 VNNI, but only when that kernel
  // also runs.
  if (best == PackedKernel::amx_int8 && rows <= FEW_ROWS && packed_q8_runs(PackedKernel::avx512_vnni))
    return PackedKernel::avx512_vnni;
  return best;
}

bool can_pack_q8(const ggml_tensor* w) {
  // Packing needs a plain 2-D contiguous Q8_0 matrix with whole groups of rows and whole blocks
  // per row.
  return w->type == GGML_TYPE_Q8_0 && w->ne[1] % GROUP == 0 && w->ne[0] % BLOCK == 0 && w->ne[2] == 1 && w->ne[3] == 1 &&
         ggml_is_contiguous(w);
}

void pack_q8(ggml_tensor* w) {
  const int64_t blocks = w->ne[0] / BLOCK, row_bytes = blocks * BLOCK_BYTES;
  auto* data = static_cast<uint8_t*>(w->data);
  // The packed group overwrites its own rows' bytes, so each group is first copied to scratch.
  std::vector<uint8_t> rows(static_cast<size_t>(GROUP * row_bytes));
  for (int64_t g = 0; g < w->ne[1] / GROUP; ++g) {
    uint8_t* group = data + g * GROUP * row_bytes;  // packed groups take the bytes of their rows
    std::memcpy(rows.data(), group, rows.size());
    for (int64_t b = 0; b < blocks; ++b) {
      uint8_t* to = group + b * PACKED_BLOCK;
      for (int64_t r = 0; r < GROUP; ++r) {
        const uint8_t* from = rows.data() + r * row_bytes + b * BLOCK_BYTES;
        // Each Q8_0 block starts with its two-byte scale, followed by its BLOCK signed bytes.
        std::memcpy(to + 2 * r, from, 2);
        for (int64_t k = 0; k < BLOCK; ++k) to[2 * GROUP + 64 * (k / 4) + 4 * r + k % 4] = from[2 + k];
      }
    }
  }
}

ggml_tensor* packed_q8_linear(ggml_context* ctx, ggml_tensor* w, ggml_tensor* bias, ggml_tensor* x, PackedKernel kernel) {
  auto* kernels = const_cast<PackedKernels*>(&kernels_of(kernel));
  ggml_tensor* xq = quantized_rows(ctx, x, *kernels);
  ggml_tensor* args[] = {w, xq, bias};
  // When bias is null, only two sources are passed, and multiply sees src[2] as null.
  return ggml_custom_4d(ctx, GGML_TYPE_F32, w->ne[1], x->ne[1], 1, 1, args, bias ? 3 : 2, multiply, GGML_N_TASKS_MAX,
                        kernels);
}

ggml_tensor* packed_q8_linear(ggml_context* ctx, ggml_tensor* w, ggml_tensor* bias, ggml_tensor* x) {
  // The kernel is chosen by the number of input rows, x->ne[1].
  return packed_q8_linear(ctx, w, bias, x, packed_kernel_for_rows(x->ne[1]));
}

ggml_tensor* packed_q8_get_rows(ggml_context* ctx, ggml_tensor* table, ggml_tensor* ids) {
  ggml_tensor* args[] = {table, ids};
  // gather_rows is plain scalar code, so it needs no kernel set.
  return ggml_custom_4d(ctx, GGML_TYPE_F32, table->ne[0], ids->ne[0], 1, 1, args, 2, gather_rows, GGML_N_TASKS_MAX,
                        nullptr);
}

}  // namespace inference::marian
