// Attention heads with 256-bit registers (AVX2 and FMA).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "inference/marian/packed_q8_target.h"

PACKED_Q8_TARGET_BEGIN("avx2,fma")
#include "inference/marian/attention_head.h"

namespace inference::marian::simd {

AttendHead avx2_attend_head() { return attend_head<Lanes<8>>; }

}  // namespace inference::marian::simd
PACKED_Q8_TARGET_END()
