// The audio constants every source and consumer shares.
#pragma once

#include <cstddef>
#include <string>

#include "vorlang/config/constants.h"
#include "vorlang/config/values.h"  // COMPUTER, IDLE_S

namespace vorlang {

// MIC_RATE (capture rate), RATE (processing rate), BLOCK_S (block length) and CALL_PREROLL_S
// come from the application's constants.

// Samples in one block at `rate`: the integer part of rate x BLOCK_S (1440 at 48 kHz, 480 at 16 kHz).
inline std::size_t block_samples(int rate) { return static_cast<std::size_t>(rate * BLOCK_S); }

}  // namespace vorlang
