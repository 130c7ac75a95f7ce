// Whisper models with random weights, written by make_ggml_model.py for the tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "inference/whisper/model.h"

namespace inference::whisper::testing {

// Writes a model to `path`; `args` go to the script (e.g. {"--ftype", "q8_0"}).
void make_model(const std::filesystem::path& path, const std::vector<std::string>& args = {});

// A tiny multilingual model (width 64, one layer each side), made once per test program.
const std::filesystem::path& tiny_model();

// `seconds` of noise at 16 kHz, the same on every call.
std::vector<float> noise(double seconds);

// Test expectations that `got` has the language, probabilities and segments of `expected`.
void expect_same_transcription(const Transcription& got, const Transcription& expected);

}  // namespace inference::whisper::testing
