/*
 * Builds the local recogniser for a level, with the environment's overrides taking precedence.
 * standard fills EarBuilders with the real constructors and the module's values. make_ear then
 * acts only through those functions, so each one can be swapped.
 */
#include "vorlang/recognition/make_ear.h"

#include <stdexcept>

#include "support/log.h"
#include "vorlang/config/helpers.h"
#include "vorlang/config/module.h"
#include "vorlang/config/tables.h"
#include "vorlang/recognition/parakeet_ear.h"
#include "vorlang/recognition/whisper_ear.h"

namespace vorlang::recognition {

EarBuilders EarBuilders::standard(std::function<void()> install_parakeet) {
  EarBuilders b;
  b.whisper = [](const Device& dev, const std::string& name) -> std::unique_ptr<Ear> {
    return std::make_unique<WhisperEar>(dev, name, ggml_whisper_runtime(), WhisperEarOptions::from_module());
  };
  b.parakeet = []() -> std::unique_ptr<Ear> {
    return std::make_unique<ParakeetEar>(model("parakeet"), open_nemo_transducer, ParakeetEarOptions::from_module());
  };
  b.parakeet_folder = [] { return model("parakeet"); };
  b.install_parakeet = std::move(install_parakeet);
  b.asr = constants().ASR;
  b.forced_whisper_model = constants().WHISPER_MODEL;
  return b;
}

std::unique_ptr<Ear> make_ear(const std::string& level_id, const Device& dev, const EarBuilders& builders) {
  // A forced Whisper model wins over both the level and the asr setting.
  if (!builders.forced_whisper_model.empty()) return builders.whisper(dev, builders.forced_whisper_model);
  const std::string id = builders.asr == "parakeet" ? "parakeet" : level_id;
  const Level* level = find_level(id);
  if (!level) throw std::out_of_range("no recogniser level '" + id + "'");
  if (level->engine == "parakeet") {
    std::error_code ec;
    // The error_code form keeps an unreadable folder from throwing; any failure to see the encoder
    // counts as absent and triggers the install.
    if (!std::filesystem::exists(builders.parakeet_folder() / "encoder.int8.onnx", ec)) {
      support::log::info("fetching Parakeet (~490 MB)");
      builders.install_parakeet();
    }
    return builders.parakeet();
  }
  // Levels that are not Parakeet are expected to carry a Whisper model name, which is dereferenced
  // here.
  return builders.whisper(dev, std::string(*level->model));
}

}  // namespace vorlang::recognition
