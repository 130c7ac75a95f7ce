// The speaker-embedding extractor of the ONNX runtime layer behind VoiceEmbedder.
#include "inference/onnx/speaker_embedding.h"
#include "support/log.h"
#include "vorlang/config/helpers.h"
#include "vorlang/config/sherpa_runtime.h"
#include "vorlang/recognition/voice_embedder.h"

namespace vorlang::recognition {
namespace {

// Wraps the runtime's extractor, which loads the model when constructed.
class OnnxVoiceEmbedder final : public VoiceEmbedder {
 public:
  OnnxVoiceEmbedder(const std::filesystem::path& model, int threads, support::Owner owner)
      : extractor_(model, threads, owner) {}
  std::vector<float> compute(std::span<const float> samples) const override { return extractor_.compute(samples); }

 private:
  inference::onnx::SpeakerEmbeddingExtractor extractor_;
};

}  // namespace

std::unique_ptr<VoiceEmbedder> open_voice_embedder(const std::filesystem::path& model, size_t speakers,
                                                   support::Owner owner) {
  // Returns null without loading the runtime when fewer than two speakers need telling apart or
  // nothing is found at the name; both cases are silent, unlike an unusable model.
  if (speakers < 2 || !support::status_no_follow(model)) return nullptr;
  load_sherpa();
  try {
    // The extractor always runs with 2 threads.
    return std::make_unique<OnnxVoiceEmbedder>(model, 2, owner);
  } catch (const inference::Error& e) {
    support::log::warning(
        "speaker model: %s: remove it and %s; until then the speakers are told apart without their "
        "voices",
        std::string(e.what()), setup_step());
    return nullptr;
  }
}

}  // namespace vorlang::recognition
