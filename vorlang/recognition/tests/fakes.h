// Test doubles shared by the recognition tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "vorlang/recognition/voice_embedder.h"

namespace vorlang::recognition::testing {

// A voice embedder that reads the voice from the audio itself: a phrase whose samples all hold
// the 16-bit value k is voice k, whose embedding the test chose. Any scaling error on the way
// from 16-bit samples to floats shows up as an unknown voice.
class FakeEmbedder final : public VoiceEmbedder {
 public:
  explicit FakeEmbedder(std::map<int, std::vector<float>> voices) : voices_(std::move(voices)) {}
  std::vector<float> compute(std::span<const float> samples) const override {
    const int k = static_cast<int>(std::lround(samples.front() * 32768.0f));
    auto it = voices_.find(k);
    if (it == voices_.end()) throw std::runtime_error("unknown voice " + std::to_string(k));
    return it->second;
  }

 private:
  std::map<int, std::vector<float>> voices_;
};

// `seconds` of 16 kHz audio of voice k.
inline std::vector<int16_t> voice(int k, double seconds) {
  return std::vector<int16_t>(static_cast<size_t>(seconds * 16000), static_cast<int16_t>(k));
}

}  // namespace vorlang::recognition::testing
