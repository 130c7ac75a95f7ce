// A speaker-embedding model behind the narrow interface speaker identification needs: 16 kHz
// float audio in, one embedding vector out. open_voice_embedder gives the real one.
//
//   auto embedder = open_voice_embedder(model("speaker.onnx"), speakers.size());
//   if (embedder) std::vector<float> v = embedder->compute(samples);
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "support/file_handle.h"

namespace vorlang::recognition {

class VoiceEmbedder {
 public:
  virtual ~VoiceEmbedder() = default;
  // `samples`: 16 kHz mono in -1..1. The model's embedding, not normalised.
  virtual std::vector<float> compute(std::span<const float> samples) const = 0;
};

// The extractor for `model` with 2 threads, read as a plain file of `owner`'s without waiting; null
// when there are fewer than two speakers or nothing stands at the name. The model is optional:
// one that cannot be used (damaged, empty, a pipe, ...) is logged as a warning that names it and
// what to do, and gives null too, so speakers are told apart without their voices.
std::unique_ptr<VoiceEmbedder> open_voice_embedder(const std::filesystem::path& model, size_t speakers,
                                                   support::Owner owner = support::Owner::this_account);

}  // namespace vorlang::recognition
