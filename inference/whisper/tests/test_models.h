// Whisper models with random weights, written by make_ggml_model.py when the tests are built
// (see CMakeLists.txt), and the audio and checks the tests share.
//
//   const auto model = Model::load(testing::built_model("q8"), {.threads = 1});
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "inference/whisper/model.h"

namespace inference::whisper::testing {

// A model made at build time by name: "tiny" (multilingual, width 64, one layer each side), and
// variants of it: "two_layers", "silence" (hears silence in any audio), "spanish" (detects
// Spanish surely), "q8" (eight-bit weights), "q8_spanish" (both), "english" (English-only vocabulary), "brief" (ends
// its text after three tokens, as a real model ends a phrase, so decodes stay short without a cap),
// "brief_q8" (the same with eight-bit weights, as the program's downloads are).
std::filesystem::path built_model(const std::string& name);

// The tiny model.
const std::filesystem::path& tiny_model();

// `seconds` of noise at 16 kHz, the same on every call.
std::vector<float> noise(double seconds);

// Test expectations that `got` has the language, probabilities and segments of `expected`.
void expect_same_transcription(const Transcription& got, const Transcription& expected);

}  // namespace inference::whisper::testing
