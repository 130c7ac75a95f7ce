// 8-bit matrix products for processors with AMX-INT8 tiles, VNNI (AVX-512 VNNI, or AVX-VNNI
// without AVX-512), AVX-512 without VNNI or AVX2 alone, chosen at run time. A Q8_0 weight matrix is rearranged once, in place, so that each load of
// sixteen rows' weights serves several input rows of the product (the beams of the sentences of a
// decoding step) before the next load; processors without AVX2 keep ggml's own products on the
// unchanged matrix.
//
//   if (packed_q8_supported() && can_pack_q8(w)) pack_q8(w);          // while loading
//   ggml_tensor* y = packed_q8_linear(ctx, w, bias, x);               // y = w x + bias, [out, rows]
//   ggml_tensor* e = packed_q8_get_rows(ctx, w, ids);                 // rows of a packed table
//   ggml_tensor* b = packed_q8_best_log_probs(ctx, w, bias, x, 8, nullptr);  // best tokens of w x + bias
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

struct ggml_context;
struct ggml_tensor;

namespace inference::marian {

enum class PackedKernel { amx_int8, avx512_vnni, avx_vnni, avx512bw, avx2 };

// The fastest kernel this processor runs, none without AVX2 (with FMA and F16C).
std::optional<PackedKernel> best_packed_kernel();
bool packed_q8_runs(PackedKernel kernel);
inline bool packed_q8_supported() { return best_packed_kernel().has_value(); }

// The fastest kernel for a product over `rows` input rows: tiles pay off from about a tile's worth
// of rows, fewer (one sentence's beams) run faster on VNNI. All kernels give the same bits.
PackedKernel packed_kernel_for_rows(int64_t rows);

// True for a Q8_0 matrix whose rows come in whole groups of sixteen.
bool can_pack_q8(const ggml_tensor* w);

// Rearranges the matrix's data in place; ggml's own operations can no longer read it.
void pack_q8(ggml_tensor* w);

// w [in, out] packed, bias [out] float or null, x [in, rows] float: gives [out, rows] float.
// The kernel defaults to packed_kernel_for_rows (a packed kernel must exist).
ggml_tensor* packed_q8_linear(ggml_context* ctx, ggml_tensor* w, ggml_tensor* bias, ggml_tensor* x);
ggml_tensor* packed_q8_linear(ggml_context* ctx, ggml_tensor* w, ggml_tensor* bias, ggml_tensor* x, PackedKernel kernel);

// The `count` best next tokens of each row of the logits w x + bias, as best_log_probs
// (row_best.h) gives them ([2 * count, rows]), without the logits being stored whole. `banned`
// (int32 [1], or null) names a token whose logit is taken as -infinity (none when negative).
// Runs packed_kernel_for_rows.
ggml_tensor* packed_q8_best_log_probs(ggml_context* ctx, ggml_tensor* w, ggml_tensor* bias, ggml_tensor* x, size_t count,
                                      ggml_tensor* banned);

// The rows `ids` (int32) of a packed table [dim, n], as float [dim, ids].
ggml_tensor* packed_q8_get_rows(ggml_context* ctx, ggml_tensor* table, ggml_tensor* ids);

}  // namespace inference::marian
