// Constants of the call record and its files that the pipeline, the listing and the repair share.
#pragma once

#include "vorlang/config/constants.h"  // WAV_FLUSH_S, BLOCK_S
#include "vorlang/config/values.h"     // ENDED_MARK, COMPUTER

namespace vorlang {

namespace recordings_internal {
// Every block counts as BLOCK_S long, in whole milliseconds for an exact flush test.
inline constexpr int BLOCK_MS = static_cast<int>(BLOCK_S * 1000 + 0.5);
// How much unwritten audio one input may hold while its writes keep failing.
inline constexpr double MAX_UNWRITTEN_S = 60.0;
}  // namespace recordings_internal

}  // namespace vorlang
