// Attention rows with 256-bit registers (AVX2 and FMA).
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "inference/marian/packed_q8_target.h"

PACKED_Q8_TARGET_BEGIN("avx2,fma")
#include "inference/marian/attention_head.h"

namespace inference::marian::simd {

AttendRow avx2_attend_row() { return attend_row<Lanes<8>>; }

}  // namespace inference::marian::simd
PACKED_Q8_TARGET_END()
