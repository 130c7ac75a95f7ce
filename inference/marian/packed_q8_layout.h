// The packed 8-bit layout shared by packed_q8.cpp and its processor-specific kernels
// (packed_q8_avx512.cpp, packed_q8_avx_vnni.cpp, packed_q8_amx.cpp, packed_q8_avx512bw.cpp,
// packed_q8_avx2.cpp), and the kernels' entry points.
//
//   const PackedKernels& k = avx512_vnni_kernels();
//   k.quantize(x_row, quantized_row, in);
//   k.groups(weights_of_first_group, groups, blocks, quantized_rows, stride, rows, in, bias, y, y_stride);
#pragma once

#include <cstdint>

struct ggml_context;
struct ggml_tensor;

namespace inference::marian {
enum class PackedKernel;
}

namespace inference::marian::packed {

// Q8_0 as ggml stores it: one half-precision scale and 32 signed bytes per block of a row.
constexpr int64_t BLOCK = 32;
constexpr int64_t BLOCK_BYTES = 2 + BLOCK;
constexpr int64_t GROUP = 16;                          // rows per packed group
constexpr int64_t PACKED_BLOCK = GROUP * BLOCK_BYTES;  // one block of a group: 16 scales, then the bytes
constexpr int64_t PREFETCH_AHEAD = 4 * PACKED_BLOCK;  // a decoding step reads most weights once

// A packed group holds, for each block, the sixteen rows' scales and then their bytes four at a
// time: bytes 4j..4j+3 of row r sit at 64 j + 4 r, the order VPDPBUSD sums them in.
inline int64_t packed_offset(int64_t group, int64_t blocks, int64_t block) { return (group * blocks + block) * PACKED_BLOCK; }

// A quantised input row: `in` bytes, then one float scale per block, rounded through half precision
// as ggml's own Q8_0 is. The VNNI kernels offset the bytes by 128 (VPDPBUSD wants unsigned ones);
// the AMX kernel and the kernels without VNNI keep them signed.
inline int64_t quantized_row_bytes(int64_t in) { return in + (in / BLOCK) * int64_t(sizeof(float)); }

struct PackedKernels {
  // One input row of `in` floats into its quantised form.
  void (*quantize)(const float* x, uint8_t* to, int64_t in);
  // The outputs of `groups` neighbouring groups (sixteen each) for each of `rows` quantised input
  // rows, plus the bias when given; w, bias and y start at the first group's.
  void (*groups)(const uint8_t* w, int64_t groups, int64_t blocks, const uint8_t* xq, int64_t x_stride, int64_t rows,
                 int64_t in, const float* bias, float* y, int64_t y_stride);
};

const PackedKernels& avx512_vnni_kernels();
const PackedKernels& avx_vnni_kernels();
const PackedKernels& amx_int8_kernels();
const PackedKernels& avx512bw_kernels();
const PackedKernels& avx2_kernels();

const PackedKernels& kernels_of(PackedKernel kernel);

// A graph operation giving the rows of x [in, rows] quantised for `kernels`.
ggml_tensor* quantized_rows(ggml_context* ctx, ggml_tensor* x, const PackedKernels& kernels);

// The AVX-512 quantisation to signed bytes, for the AMX kernel (call only with AVX-512).
void quantize_row_signed_avx512(const float* x, uint8_t* to, int64_t in);

// The AVX2 quantisations, to bytes offset by 128 and to signed ones, for the other 256- and
// 512-bit kernels (call only with AVX2 and F16C).
void quantize_row_avx2(const float* x, uint8_t* to, int64_t in);
void quantize_row_signed_avx2(const float* x, uint8_t* to, int64_t in);

}  // namespace inference::marian::packed
