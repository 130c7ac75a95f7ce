// The speaker-embedding extractor of the ONNX runtime layer behind VoiceEmbedder.
#include <system_error>

#include "inference/onnx/speaker_embedding.h"
#include "vorlang/config/sherpa_runtime.h"
#include "vorlang/recognition/voice_embedder.h"

namespace vorlang::recognition {
namespace {

class OnnxVoiceEmbedder final : public VoiceEmbedder {
 public:
  OnnxVoiceEmbedder(const std::filesystem::path& model, int threads) : extractor_(model, threads) {}
  std::vector<float> compute(std::span<const float> samples) const override { return extractor_.compute(samples); }

 private:
  inference::onnx::SpeakerEmbeddingExtractor extractor_;
};

}  // namespace

std::unique_ptr<VoiceEmbedder> open_voice_embedder(const std::filesystem::path& model, size_t speakers) {
  std::error_code ec;
  if (speakers < 2 || !std::filesystem::exists(model, ec)) return nullptr;
  load_sherpa();
  return std::make_unique<OnnxVoiceEmbedder>(model, 2);
}

}  // namespace vorlang::recognition
