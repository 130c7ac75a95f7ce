// The whisper.cpp front end and the model hub's cache behind WhisperRuntime.
#include "inference/whisper/errors.h"
#include "inference/whisper/hub.h"
#include "inference/whisper/model.h"
#include "vorlang/config/module.h"
#include "vorlang/recognition/whisper_runtime.h"

namespace vorlang::recognition {
namespace {

namespace ws = inference::whisper;

// Owns the whisper.cpp model and applies the runtime's token cap to every decode.
class GgmlModel final : public WhisperModel {
 public:
  GgmlModel(std::unique_ptr<ws::Model> model, int max_tokens) : model_(std::move(model)), max_tokens_(max_tokens) {}

  // Copies each decode option into the front end's options, plus the cap. The stop token is passed
  // on, so a stop is raised from transcribe itself.
  WhisperDecoded decode(std::span<const float> pcm, const WhisperDecode& options) const override {
    ws::TranscribeOptions o;
    o.language = options.language;
    o.beam_size = options.beam_size;
    o.temperature = options.temperature;
    o.max_tokens = max_tokens_;
    o.fit_audio_context = options.fit_audio_context;
    o.stop = options.stop;
    const ws::Transcription t = model_->transcribe(pcm, o);
    WhisperDecoded out;
    // Segments are kept in order. all_language_probs becomes pairs and may give an empty list.
    for (const auto& s : t.segments) out.segments.push_back({s.text, s.no_speech_prob, s.avg_logprob});
    out.info.language = t.info.language;
    out.info.language_probability = t.info.language_probability;
    for (const auto& p : t.info.all_language_probs) out.info.language_probs.emplace_back(p.language, p.probability);
    return out;
  }

 private:
  std::unique_ptr<ws::Model> model_;
  int max_tokens_;
};

class GgmlRuntime final : public WhisperRuntime {
 public:
  // The hub options are derived from the bundle once, when the runtime is built.
  GgmlRuntime(std::filesystem::path cache, int max_tokens, const std::filesystem::path& bundle, support::Owner owner)
      : cache_(std::move(cache)), max_tokens_(max_tokens), hub_(ws::shipped_hub_options(bundle)), owner_(owner) {}

  // cached never touches the network; only fetch uses the hub options.
  std::filesystem::path cached(const std::string& name) const override { return ws::cached_model_path(name, cache_); }
  std::filesystem::path fetch(const std::string& name) const override { return ws::fetch_model(name, cache_, hub_); }

  std::unique_ptr<WhisperModel> load(const std::filesystem::path& file, const WhisperPlacement& where) const override {
    ws::LoadOptions options;
    options.threads = where.threads;
    options.owner = owner_;
    // A card selects CUDA with that index; otherwise the device stays at the load options'
    // default.
    if (where.card) {
      options.device = inference::Device::cuda;
      options.device_index = *where.card;
    }
    try {
      return std::make_unique<GgmlModel>(ws::Model::load(file, options), max_tokens_);
    } catch (const inference::GpuUnavailable& e) {
      // Translated so that WhisperEar can fall back to the processor; any other load error
      // propagates unchanged.
      throw CardUnavailable(e.what());
    }
  }

 private:
  std::filesystem::path cache_;
  int max_tokens_;
  ws::HubOptions hub_;
  support::Owner owner_;
};

}  // namespace

std::shared_ptr<const WhisperRuntime> ggml_whisper_runtime() {
  // The default runtime uses the front end's cache folder, no token cap, the module's certificate
  // bundle and this account as owner.
  return ggml_whisper_runtime(ws::cache_dir(), 0, module().ca_bundle());
}

std::shared_ptr<const WhisperRuntime> ggml_whisper_runtime(const std::filesystem::path& cache_dir, int max_tokens,
                                                           const std::filesystem::path& bundle, support::Owner owner) {
  return std::make_shared<GgmlRuntime>(cache_dir, max_tokens, bundle, owner);
}

}  // namespace vorlang::recognition
