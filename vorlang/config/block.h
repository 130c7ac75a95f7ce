// One block of sound as it travels between the audio sources, the spoken-output filter and the
// recordings: mono signed 16-bit samples, exactly rate x BLOCK_S of them. Read-only once queued.
//
//   vorlang::Block block(rate * BLOCK_S);
//
// A plain value: each thread works on its own block or on a read-only one.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlang {

using Block = std::vector<int16_t>;

}  // namespace vorlang
