// The engine object: making and joining its parts, and what spans several of them.
#include "vorlang/engine/listener.h"

#include <stdexcept>

#include "support/log.h"
#include "vorlang/config/helpers.h"

namespace vorlang {
namespace {

using support::Json;

// Used when start-up hands over no voice lookup: no language has a voice.
class NoVoices : public VoiceLookup {
 public:
  // No language is available, and get throws a runtime_error naming the language, which the
  // prepare-languages thread catches and logs as a warning for each output language.
  bool available(const std::string&) override { return false; }
  void get(const std::string& lang) override { throw std::runtime_error("no voice for " + lang); }
};

// Every service the engine calls without asking is there: an empty one does nothing.
EngineServices with_defaults(EngineServices s) {
  // A default-constructed EngineServices fills each callable the caller left empty, so the
  // callables the caller supplied win. The voice lookup and the two progress hooks are not filled
  // here and are checked where they are used.
  const EngineServices defaults;
  if (!s.clock) s.clock = defaults.clock;
  if (!s.save_settings) s.save_settings = defaults.save_settings;
  if (!s.whisper_cached) s.whisper_cached = defaults.whisper_cached;
  if (!s.list_gpus) s.list_gpus = defaults.list_gpus;
  if (!s.move_translator) s.move_translator = defaults.move_translator;
  if (!s.no_voice_hint) s.no_voice_hint = defaults.no_voice_hint;
  if (!s.computer_offered) s.computer_offered = defaults.computer_offered;
  if (!s.nvidia_cards) s.nvidia_cards = defaults.nvidia_cards;
  if (!s.cuda_lib_dirs) s.cuda_lib_dirs = defaults.cuda_lib_dirs;
  return s;
}

}  // namespace

// Members are made in declaration order, not in this list's order: first the public constants,
// including services and voices read below through this, then threads_, state_, settings_,
// models_, languages_, events_ and gpu_.
Listener::Listener(std::shared_ptr<Bus> bus, std::shared_ptr<Glossary> glossary, std::filesystem::path outdir,
                   const Json& settings, EngineServices services, std::shared_ptr<LiveView> live)
    : bus(std::move(bus)),
      glossary(std::move(glossary)),
      outdir(std::move(outdir)),
      services(with_defaults(std::move(services))),
      rendered(std::make_shared<Rendered>()),
      voices(this->services.voices ? this->services.voices : std::make_shared<NoVoices>()),
      state_(live ? std::move(live) : std::make_shared<StandaloneLive>()),
      settings_(this->services, voices, rendered),
      models_(this->services, settings_, state_, *this, threads_),
      languages_(settings_, models_, state_, *this, voices, threads_),
      events_(this->bus, this->outdir, this->services, voices, settings_, models_, gpu_, state_),
      gpu_(this->services, settings_, models_, state_, *this) {
  apply_settings(settings);
}

// wait_idle runs in the body, before any member goes; members then go in reverse declaration
// order, so threads_ goes last.
Listener::~Listener() { wait_idle(); }

void Listener::wait_idle() {
  // A finished thread may have started another, and a retried line may start a download.
  for (int round = 0; round < 100; ++round) {
    threads_.wait_idle();
    languages_.wait_retries();
    if (threads_.running() == 0 && languages_.retries_pending() == 0) return;
  }
}

void Listener::apply_settings(const Json& posted) {
  settings_.apply(
      posted, [this] { return models_.translator_names(); },
      [this](const Json& before, const Json& now) { after_apply(before, now); });
}

// Runs under the settings store's apply lock, so applications take effect in the order they
// were published.
void Listener::after_apply(const Json& before, const Json& now) {
  // An empty before marks the first application, which only updates a running call's names.
  const bool first = before.empty();
  if (!first && layout_changed(before, now)) state_.live()->request_rebuild();
  if (!first && setting_changed(before, now, "gpu")) {
    const std::string gpu = now.value("gpu", "");
    models_.set_gpu(gpu);
    // Choosing cpu forgets the GPU request, and leaving cpu for any other value starts the
    // automatic fetch. A move between two values other than cpu only switches the device.
    if (gpu == "cpu") {
      gpu_.forget_request();
    } else if (before.contains("gpu") && before.at("gpu") == "cpu") {
      gpu_.fetch_automatically();
    }
  }
  if (!first && (setting_changed(before, now, "languages") || setting_changed(before, now, "screen") ||
                 setting_changed(before, now, "outputs"))) {
    // A change to languages, screen or outputs can need new translation pairs or voices, so
    // preparation runs again on its own thread.
    languages_.prepare();
  }
  if (auto running = state_.live()->call()) running->put(std::nullopt, settings_.names());
}

void Listener::attach(std::shared_ptr<Ear> ear, TranslatorTable translators, HardwarePtr hw, const std::string& level) {
  models_.install(std::move(ear), std::move(translators), std::move(hw), level);
  const auto names = models_.translator_names();
  settings_.edit([&](Json& s) {
    // A translator name no longer offered is replaced by the first name offered, or by "local"
    // when none is offered.
    const std::string chosen = s.value("translator", "");
    for (const auto& name : names) {
      if (name == chosen) return;
    }
    s["translator"] = names.empty() ? std::string("local") : names.front();
  });
  state_.set_ready();
  events_.send_settings();
  events_.send_status();
  models_.prefetch();
  // The progress hooks are optional services, and each fraction they report becomes a note event.
  if (services.install_model_progress) {
    services.install_model_progress([this](const std::string& name, double fraction) {
      events_.note(download_progress_text(download_label(name), fraction));
    });
  }
  if (services.install_voice_progress) {
    services.install_voice_progress(
        [this](const std::string& name, double fraction) { events_.note(download_progress_text(name, fraction)); });
  }
  // This comes after install because the preparation thread reads the installed model, its level
  // and its translators.
  languages_.prepare();
}

void Listener::fail(const std::string& problem) {
  support::log::error("startup failed: %s", problem);
  state_.set_failed(problem);
  events_.send_status();
}

void Listener::send_settings() { events_.send_settings(); }
void Listener::send_status() { events_.send_status(); }
void Listener::note(const std::string& text) { events_.note(text); }

}  // namespace vorlang
