// 8-bit matrix products for processors with AVX-512 VNNI, chosen at run time. A Q8_0 weight
// matrix is rearranged once, in place, so that each load of sixteen rows' weights serves every
// input row of the product (all beams of all sentences of a decoding step) before the next load;
// other processors keep ggml's own products on the unchanged matrix.
//
//   if (packed_q8_supported() && can_pack_q8(w)) pack_q8(w);          // while loading
//   ggml_tensor* y = packed_q8_linear(ctx, w, bias, x);               // y = w x + bias, [out, rows]
//   ggml_tensor* e = packed_q8_get_rows(ctx, w, ids);                 // rows of a packed table
#pragma once

struct ggml_context;
struct ggml_tensor;

namespace inference::marian {

// True when this processor runs the packed products (AVX-512 F, BW, VL and VNNI).
bool packed_q8_supported();

// True for a Q8_0 matrix whose rows come in whole groups of sixteen.
bool can_pack_q8(const ggml_tensor* w);

// Rearranges the matrix's data in place; ggml's own operations can no longer read it.
void pack_q8(ggml_tensor* w);

// w [in, out] packed, bias [out] float or null, x [in, rows] float: gives [out, rows] float.
ggml_tensor* packed_q8_linear(ggml_context* ctx, ggml_tensor* w, ggml_tensor* bias, ggml_tensor* x);

// The rows `ids` (int32) of a packed table [dim, n], as float [dim, ids].
ggml_tensor* packed_q8_get_rows(ggml_context* ctx, ggml_tensor* table, ggml_tensor* ids);

}  // namespace inference::marian
