// What the engine reaches the rest of the system through. Start-up fills these with the real
// recognisers, translators, outputs and model setup; tests fill them with fakes, so the engine
// never reads a module singleton itself.
//
//   EngineServices services = my_services();          // every member has a harmless default
//   services.make_ear = [](const std::string& level, const Hardware& hw) { return build(level, hw); };
//   Listener engine(bus, glossary, outdir, settings, std::move(services));
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/json.h"
#include "vorlang/config/device.h"
#include "vorlang/config/hardware.h"
#include "vorlang/engine/gpu_pack_component.h"
#include "vorlang/engine/spoken_output.h"
#include "vorlang/engine/update_component.h"
#include "vorlang/recognition/ear.h"
#include "vorlang/recognition/speakers.h"
#include "vorlang/translation/translator.h"

namespace platforms {
class Voice;
}

namespace vorlang {

using recognition::Ear;
using recognition::Speakers;

// A download progress hook: (file or voice name, fraction 0..1).
using ProgressHook = std::function<void(const std::string& name, double fraction)>;

struct EngineServices {
  // --- clock and files ---
  std::shared_ptr<support::Clock> clock = support::system_clock();
  // Writes the whole settings object to the settings file; answers why it could not, "" when
  // it was saved.
  std::function<std::string(const support::Json&)> save_settings = [](const support::Json&) { return std::string(); };
  std::filesystem::path models;      // the models folder beside the program (GPU support pack)
  std::filesystem::path app_folder;  // the folder that holds the program's folder

  // --- recognition ---
  // Builds the local recogniser of a level on a hardware; throws when the build fails.
  std::function<std::shared_ptr<Ear>(const std::string& level, const Hardware& hw)> make_ear;
  // True when the Whisper model is in the model-hub cache (false on any error of the check).
  std::function<bool(const std::string& model)> whisper_cached = [](const std::string&) { return false; };
  // Downloads a Whisper model into the cache, waiting for it; throws on failure. Empty when the
  // model-hub client cannot be had.
  std::function<void(const std::string& model)> download_whisper;
  // The machine as measured for a device.
  std::function<Hardware(const Device&)> make_hardware;
  // The device for a `gpu` choice among the listed cards.
  std::function<Device(const std::string& choice, const std::vector<Device>& cards)> pick_device;
  std::function<std::vector<Device>()> list_gpus = [] { return std::vector<Device>{}; };
  // Speaker identification for a cleaned speaker list (with the speaker model when present).
  std::function<std::shared_ptr<Speakers>(const support::Json& speakers)> make_speakers;
  bool prefetch = true;             // RIRAZOZADEZ_PREFETCH is not "0"
  std::string forced_whisper_model; // RIRAZOZADEZ_WHISPER_MODEL

  // --- translation ---
  // Moves local translation onto a device (LocalMT::use); called only for the "local" entry.
  std::function<void(Translator&, const Device&)> move_translator = [](Translator&, const Device&) {};

  // --- speech output ---
  std::function<std::shared_ptr<SpokenOutput>(const OutputSpec&)> make_output;
  std::shared_ptr<VoiceLookup> voices;
  // The voice itself, for the voice test, which speaks without an output; throws
  // std::runtime_error with the user's text when the language has none. Empty: no voices.
  std::function<std::shared_ptr<platforms::Voice>(const std::string& lang)> voice;

  // --- platform ---
  std::string os = "linux";
  bool gpu_pack_offered = false;  // the GPU support pack is offered on this system (Windows)
  std::function<std::string(const std::string& language_name)> no_voice_hint = [](const std::string&) {
    return std::string();
  };
  std::function<bool()> computer_offered = [] { return false; };

  // --- optional components (null or empty: absent) ---
  std::shared_ptr<GpuPackComponent> gpu_pack;
  std::function<support::Json()> nvidia_cards = [] { return support::Json::array(); };
  std::function<std::vector<std::string>()> cuda_lib_dirs = [] { return std::vector<std::string>{}; };
  // Install the download progress hooks of the model setup and of the neural voices.
  std::function<void(ProgressHook)> install_model_progress;
  std::function<void(ProgressHook)> install_voice_progress;
};

}  // namespace vorlang
