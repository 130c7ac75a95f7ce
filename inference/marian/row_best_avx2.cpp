// The best-token pass with 256-bit registers (AVX2 and FMA).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "inference/marian/packed_q8_target.h"
#include "inference/marian/row_best.h"

// Everything up to PACKED_Q8_TARGET_END, the included kernel too, is built for AVX2 and FMA, so
// these functions must be called only on processors that have both.
PACKED_Q8_TARGET_BEGIN("avx2,fma")
#include "inference/marian/row_best_kernel.h"

namespace inference::marian::simd {

// Eight float lanes fill one 256-bit register.
BestOfLogits avx2_best_of_logits() { return best_of_logits<Lanes<8>>; }
ScanLogits avx2_scan_logits() { return scan_logits<Lanes<8>>; }

}  // namespace inference::marian::simd
PACKED_Q8_TARGET_END()
