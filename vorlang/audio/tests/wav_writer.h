// The WAV test files of the audio tests come from the shared builder.
#pragma once

#include "support/testing/wav_builder.h"

namespace vorlang::testing {

using support::testing::pcm16;
using support::testing::put16;
using support::testing::put32;
using support::testing::wav_bytes;
using support::testing::WavSpec;
using support::testing::write_bytes;
using support::testing::write_wav;

}  // namespace vorlang::testing
