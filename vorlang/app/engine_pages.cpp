/*
 * Bridges the page server's requests to the listener engine and its live pipeline, and builds the
 * translators, hardware and recogniser that preparation hands to the engine in one attach.
 * EnginePages answers mostly by reading the engine's current state, so a missing live state or
 * call yields an empty list or name rather than an error. EnginePreparation fills translators_,
 * hardware_, level_ and ear_ through its make_ calls, then passes all four on in attach.
 * make_recogniser dereferences hardware_, so make_hardware must run before it, while
 * make_cloud_recogniser leaves hardware_ null and level_ empty instead.
 */
#include "vorlang/app/engine_pages.h"

#include <chrono>
#include <thread>

#include "platforms/power.h"
#include "support/thread.h"
#include "vorlang/app/call_requests.h"
#include "vorlang/app/model_advice.h"
#include "vorlang/audio/device/devices.h"
#include "vorlang/config/hardware.h"
#include "vorlang/config/helpers.h"
#include "vorlang/config/keys.h"
#include "vorlang/config/module.h"
#include "vorlang/config/tables.h"
#include "vorlang/recognition/gemini_ear.h"
#include "vorlang/translation/term.h"
#include "vorlang/translation/translator_setup.h"

namespace vorlang {

using support::Json;

std::vector<LineData> EnginePages::lines() {
  auto live = engine_.state().live();
  return live ? live->lines() : std::vector<LineData>{};
}

std::string EnginePages::call_name() {
  auto live = engine_.state().live();
  // Both the live state and its call may be absent, and either one gives the empty name.
  auto call = live ? live->call() : nullptr;
  return call ? call->name() : "";
}

std::string EnginePages::set_level(const std::string& level) {
  // Maps each LevelPick outcome to the word the page expects; the return after the switch covers a
  // value outside the listed ones and reports it as not_offered.
  switch (engine_.models().set_level(level)) {
    case LevelPick::loading: return "loading";
    case LevelPick::in_use: return "in_use";
    case LevelPick::given_back: return "given_back";
    case LevelPick::overtaken: return "overtaken";
    case LevelPick::not_offered: return "not_offered";
  }
  return "not_offered";
}

std::string EnginePages::request_call_start() {
  // A failed start refuses at once with the start's own problem, without waiting on the inputs.
  if (engine_.state().phase() == "error") {
    return "No call can start, because the program could not start: " + engine_.state().problem();
  }
  // A request that comes as the inputs open waits for them a moment, so that its answer is the
  // outcome: a call that will start, or why none can.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(CALL_START_WAIT_S);
  // Polls every 50 ms for at most CALL_START_WAIT_S (5 s), so about 100 checks. The phase and the
  // inputs are read afresh on each turn. On timeout the loop just ends, and the refusal checks
  // below decide the answer.
  while (inputs_opening(engine_.state().phase(), pipeline_.inputs().current()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Input refusals come first, so the folder is only made and test-written when a call could start
  // on the inputs.
  if (std::string why = call_start_refusal(pipeline_.inputs().current()); !why.empty()) return why;
  // The keep setting is passed through unchanged; preparation decides from it whether the folder
  // needs making at all.
  const RecordingsFolderTrouble trouble = prepare_recordings_folder(engine_.outdir, engine_.settings().text("keep"));
  if (std::string why = recordings_folder_refusal(engine_.outdir, trouble); !why.empty()) return why;
  // The call is requested only after both checks pass; the empty string is the page's "ok".
  pipeline_.calls().request();
  return "";
}

void EnginePages::end_call() {
  // The user's "no call": one still waiting for audio never starts, and a running one ends.
  pipeline_.calls().withdraw();
  pipeline_.calls().end();
}

void EnginePages::open_folder(const std::filesystem::path& folder) { platforms::open_folder(folder); }

std::vector<std::string> EnginePages::input_devices() { return vorlang::input_devices(); }

std::vector<std::string> EnginePages::output_devices() { return vorlang::output_devices(); }

void EnginePages::set_speaker(std::int64_t seq, std::int64_t speaker) {
  pipeline_.delivery().set_speaker(seq, static_cast<int>(speaker));
}

Json EnginePages::draft_reply(const std::string& text, const std::vector<std::string>& context, const std::string& source,
                              const std::string& target) {
  TranslatorPtr translator = engine_.models().translator();
  // Without a translator, the page gets an exception instead of a JSON answer.
  if (!translator) throw std::runtime_error("no translator");
  return to_json(translator->reply(text, context, source, target));
}

Json EnginePages::glossary_terms(const std::string& text) { return to_json(engine_.glossary->find(text)); }

std::map<std::string, std::string> EnginePreparation::load_env() { return vorlang::load_env(); }

void EnginePreparation::make_local_translator() {
  try {
    // ModelsMissing from the local engine is rethrown as TranslatorUnavailable with the same
    // message, so callers meet one error type for a translator that cannot be made.
    translators_.emplace_back("local", std::make_shared<LocalMT>(engine_.glossary, local_mt_options()));
  } catch (const ModelsMissing& e) {
    throw TranslatorUnavailable(e.what());
  }
}

void EnginePreparation::make_cloud_translator(const std::string& key) {
  translators_.emplace_back("claude", std::make_shared<ClaudeMT>(claude_options(key)));
}

void EnginePreparation::make_cloud_recogniser(const std::string& key) {
  // No hardware and no level: the engine's level and device switches leave it in place.
  ear_ = std::make_shared<recognition::GeminiEar>(key, recognition::GeminiOptions::from_module());
  hardware_ = nullptr;
  level_.clear();
}

LevelChoice EnginePreparation::make_hardware() {
  // Copies the current settings once, so gpu and effort come from one snapshot; a missing key
  // reads as the empty string.
  Json settings = *engine_.settings().current();
  Device device = pick_device(settings.value("gpu", std::string()));
  hardware_ = std::make_shared<Hardware>(device, module_.platform.total_ram_gb(), module_.runtimes);
  std::string effort = settings.value("effort", std::string());
  // Returns the levels the hardware offers, the one chosen for the effort setting, and the
  // hardware's default level.
  return {hardware_->levels, hardware_->choose(effort), hardware_->default_level()};
}

namespace {

// Parakeet counts as present when its int8 encoder file exists; a filesystem error counts as
// absent rather than throwing.
bool parakeet_present() {
  std::error_code ec;
  return std::filesystem::exists(model("parakeet") / "encoder.int8.onnx", ec);
}

}  // namespace

void EnginePreparation::make_recogniser(const std::string& level) {
  level_ = level;
  // When the ASR constant is "parakeet", the parakeet entry decides whatever level was asked for,
  // while level_ keeps the requested name.
  const Level* entry = find_level(constants().ASR == "parakeet" ? "parakeet" : level);
  // A download is expected only for a parakeet entry with no forced Whisper model and no encoder
  // on disk. For example, ASR "parakeet", no forced model and no encoder file give fetching true
  // for any level.
  const bool fetching = entry != nullptr && entry->engine == "parakeet" && !forced_whisper_model() &&
                        !parakeet_present();
  if (fetching && engine_.services.install_model_progress) {
    // The engine reports downloads from its attach on; this first one comes before it.
    EngineEvents* events = &engine_.events();
    // The callback captures a pointer to the engine's events, not this preparation. Each report
    // becomes a note with the model's label and the fraction done.
    engine_.services.install_model_progress([events](const std::string& name, double fraction) {
      events->note(download_progress_text(download_label(name), fraction));
    });
  }
  try {
    ear_ = engine_.services.make_ear(level, *hardware_);
  } catch (const std::exception& e) {
    // Errors with no download involved, or ones after which the model is on disk anyway, pass
    // through unchanged. Otherwise the message gains the fetch advice for the recognition model
    // only.
    if (!fetching || parakeet_present()) throw;
    throw std::runtime_error(with_advice("The speech recognition model could not be downloaded: " + std::string(e.what()) + ".",
                                         models_advice(false)));
  }
}

std::string EnginePreparation::models_advice(bool translation) {
  // Recognition counts as missing on the same test make_recogniser uses: no forced Whisper model
  // and no Parakeet encoder file.
  const MissingModels missing{.translation = translation,
                              .recognition = !forced_whisper_model() && !parakeet_present()};
  return model_advice(missing, module_.USER_MODELS,
                      fetch_command(fetchery_path(module_.HERE), module_.DATA, missing.recognition));
}

std::string EnginePreparation::attach() {
  // Hands over all four pieces at once; after a cloud recogniser, hardware_ is null and level_
  // empty. The returned label is read from the engine's models after the attach.
  engine_.attach(ear_, translators_, hardware_, level_);
  return engine_.models().label();
}

void EnginePreparation::after_attach(bool local_recogniser) {
  // Automatic GPU fetching is armed only for a local recogniser outside replay. The timer thread
  // captures the gpu pointer and the delay by value, sleeps PACK_AFTER_S, then fetches.
  if (local_recogniser && !options_.replaying()) {
    engine_.gpu().arm_automatic();
    GpuSupport* gpu = &engine_.gpu();
    const double delay = PACK_AFTER_S;
    support::start_background("gpu-pack-timer", [gpu, delay] {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      gpu->fetch_automatically();
    });
  }
  // The test inputs were given to the pipeline when it was made.
  if (options_.device) engine_.settings().edit([&](Json& settings) { settings["mic"] = *options_.device; });
}

}  // namespace vorlang
