// The tiny random models the recognition tests run the real model code on, generated when the
// tests are built by the runtime layers' own generators (random weights, small sizes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"

namespace vorlang::recognition::testing {

// The ONNX test models: "speaker_wespeaker.onnx", "tdt/" (a NeMo transducer), "audio.f32"
// (2.3 s at 16 kHz), and the reference outputs in expected.json.
std::filesystem::path onnx_models();
support::Json onnx_expected();

// The 16 kHz test audio of the ONNX models as 16-bit samples.
std::vector<int16_t> onnx_audio();

}  // namespace vorlang::recognition::testing
