// Attention rows with 512-bit registers (AVX-512).
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "inference/marian/packed_q8_target.h"

// Compiles the shared attention row body for AVX-512 and hands out its 16-lane instance; call it
// only on processors with these features.
PACKED_Q8_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512dq,fma")
#include "inference/marian/attention_head.h"

namespace inference::marian::simd {

AttendRow avx512_attend_row() { return attend_row<Lanes<16>>; }

}  // namespace inference::marian::simd
PACKED_Q8_TARGET_END()
