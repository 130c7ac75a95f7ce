/*
 * Fills the engine's service table from the loaded module, so that each field forwards to the
 * program's own recognisers, hardware detection, speaker model, translator, settings file,
 * outputs, voices and platform facts. The lambdas capture by value what they need: the shared ear
 * builders, a copy of the runtimes, the one Voices object and the whisper GPU constant. The table
 * therefore keeps working after this function returns. Two small adapters put concrete classes
 * behind the engine's interfaces: one for the voice lookup, one for each spoken output. The neural
 * voice progress hook is filled only when the build defines VORLANG_HAS_SONATEL.
 */
#include "vorlang/engine/standard_services.h"

#include "fetchery/parakeet.h"
#include "fetchery/progress.h"
#include "platforms/platform.h"
#include "platforms/voices.h"
#include "vorlang/audio/loopback.h"
#include "vorlang/config/gpu.h"
#include "vorlang/config/helpers.h"
#include "vorlang/config/module.h"
#include "vorlang/config/settings.h"
#include "vorlang/output/output.h"
#include "vorlang/output/voices.h"
#include "vorlang/recognition/make_ear.h"
#include "vorlang/recognition/voice_embedder.h"
#include "vorlang/recognition/whisper_runtime.h"
#include "vorlang/translation/local_mt.h"
#ifdef VORLANG_HAS_SONATEL
#include "sonatel/module.h"
#endif

namespace vorlang {
namespace {

// Shares ownership of the same Voices that the voice and make_output services use, and forwards
// both questions unchanged.
class VoicesLookup : public VoiceLookup {
 public:
  explicit VoicesLookup(std::shared_ptr<Voices> voices) : voices_(std::move(voices)) {}
  bool available(const std::string& lang) override { return voices_->available(lang); }
  void get(const std::string& lang) override { voices_->get(lang); }

 private:
  std::shared_ptr<Voices> voices_;
};

// Keeps its player Output alive for as long as the engine holds this adapter, and forwards every
// call unchanged.
class PlayerOutput : public SpokenOutput {
 public:
  explicit PlayerOutput(std::shared_ptr<Output> output) : output_(std::move(output)) {}
  std::string device() const override { return output_->device(); }
  std::string lang() const override { return output_->lang(); }
  bool audible() const override { return output_->audible(); }
  void say(const std::string& text) override { output_->say(text); }
  bool playing_at(double t) const override { return output_->playing_at(t); }
  void close() override { output_->close(); }

 private:
  std::shared_ptr<Output> output_;
};

}  // namespace

EngineServices standard_services() {
  // Read once; the models, folder, runtimes and constants are copied out of it into the table or
  // into lambda captures.
  const Module& m = module();
  EngineServices s;
  s.clock = support::system_clock();
  s.save_settings = [](const support::Json& record) { return vorlang::try_save_settings(record); };
  s.models = m.MODELS;
  s.app_folder = m.HERE.parent_path();

  // One builder set is made here and reached by every later make_ear call through the captured
  // pointer.
  auto builders = std::make_shared<recognition::EarBuilders>(
      recognition::EarBuilders::standard([] { fetchery::parakeet(); }));
  s.make_ear = [builders](const std::string& level, const Hardware& hw) -> std::shared_ptr<Ear> {
    return recognition::make_ear(level, hw.dev, *builders);
  };
  // Copied, so that the lambdas below carry their own runtimes rather than reading the module
  // again.
  const EngineRuntimes runtimes = m.runtimes;
  s.whisper_cached = [runtimes](const std::string& name) {
    // Any exception, like an empty whisper_cached function, reads as "not cached", so this service
    // never throws.
    try {
      return runtimes.whisper_cached && runtimes.whisper_cached(name);
    } catch (...) {
      return false;
    }
  };
  s.download_whisper = [](const std::string& name) {
    // The path is asked for and then discarded; the call is made only for what resolving it does.
    recognition::whisper_path(*recognition::ggml_whisper_runtime(), name);
  };
  s.make_hardware = [runtimes](const Device& dev) { return Hardware(dev, total_ram_gb(), runtimes); };
  const std::string whisper_gpu = m.constants.WHISPER_GPU;
  s.pick_device = [whisper_gpu](const std::string& choice, const std::vector<Device>& cards) {
    return vorlang::pick_device(choice, cards, whisper_gpu);
  };
  s.list_gpus = [] { return vorlang::list_gpus(); };
  s.make_speakers = [](const support::Json& list) {
    auto configs = recognition::speaker_configs(list);
    // The embedder is opened with the count of configured speakers, each time a speaker list is
    // applied.
    auto extractor = recognition::open_voice_embedder(model("speaker.onnx"), configs.size());
    return std::make_shared<Speakers>(std::move(configs), std::move(extractor));
  };
  s.prefetch = m.constants.PREFETCH;
  s.forced_whisper_model = m.constants.WHISPER_MODEL;

  // This one instance backs the lookup, the voice service and every output made below.
  auto voices = std::make_shared<Voices>();
  s.voices = std::make_shared<VoicesLookup>(voices);
  s.voice = [voices](const std::string& lang) { return voices->get(lang); };
  s.make_output = [voices](const OutputSpec& spec) -> std::shared_ptr<SpokenOutput> {
    return std::make_shared<PlayerOutput>(std::make_shared<Output>(
        OutputConfig{spec.device, spec.lang, spec.audible, spec.fake_dir}, voices, spec.rendered));
  };

  s.move_translator = [](Translator& tr, const Device& dev) {
    // Only a LocalMT translator is moved to the device; any other translator is left where it is.
    if (auto* local = dynamic_cast<LocalMT*>(&tr)) local->use(dev);
  };

  s.os = platforms::NAME;
  s.gpu_pack_offered = platforms::GPU_PACK;
  s.no_voice_hint = [](const std::string& name) { return platforms::no_voice_hint(name); };
  s.computer_offered = [] { return computer_offered(); };

  s.nvidia_cards = [] { return vorlang::nvidia_cards(); };
  s.cuda_lib_dirs = [] { return vorlang::cuda_lib_dirs(); };
  // Assigns a global hook, so the hook installed last is the only one that is called.
  s.install_model_progress = [](ProgressHook hook) { fetchery::PROGRESS = std::move(hook); };
#ifdef VORLANG_HAS_SONATEL
  s.install_voice_progress = [](ProgressHook hook) { sonatel::module().set_progress(std::move(hook)); };
#endif
  return s;
}

}  // namespace vorlang
