// The best-token pass with 512-bit registers (AVX-512).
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

// Everything up to PACKED_Q8_TARGET_END, the included kernel too, is built for these AVX-512
// extensions and FMA, so these functions must be called only on processors that have them.
PACKED_Q8_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512dq,fma")
#include "inference/marian/row_best_kernel.h"

namespace inference::marian::simd {

// Sixteen float lanes fill one 512-bit register.
BestOfLogits avx512_best_of_logits() { return best_of_logits<Lanes<16>>; }
ScanLogits avx512_scan_logits() { return scan_logits<Lanes<16>>; }

}  // namespace inference::marian::simd
PACKED_Q8_TARGET_END()
