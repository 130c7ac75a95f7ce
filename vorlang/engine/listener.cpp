// The engine object: construction, phase, notes and the small readers of its fields.
#include "vorlang/engine/listener.h"

#include "support/log.h"
#include "vorlang/config/tables.h"

namespace vorlang {
namespace {

// Used when start-up hands over no voice lookup: no language has a voice.
class NoVoices : public VoiceLookup {
 public:
  bool available(const std::string&) override { return false; }
  void get(const std::string& lang) override { throw std::runtime_error("no voice for " + lang); }
};

// Every service the engine calls without asking is there: an empty one does nothing.
EngineServices with_defaults(EngineServices s) {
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

Listener::Listener(std::shared_ptr<Bus> bus, std::shared_ptr<Glossary> glossary, std::filesystem::path outdir,
                   const support::Json& settings, EngineServices services, std::shared_ptr<LiveView> live)
    : bus(std::move(bus)),
      glossary(std::move(glossary)),
      outdir(std::move(outdir)),
      services(with_defaults(std::move(services))),
      rendered(std::make_shared<Rendered>()),
      voices(this->services.voices ? this->services.voices : std::make_shared<NoVoices>()),
      live_(live ? std::move(live) : std::make_shared<StandaloneLive>()),
      pool_(std::make_unique<live::TaskPool>("mt-pool", 4)) {
  if (this->services.gpu_pack) {
    GpuPackCallbacks callbacks;
    callbacks.on_change = [this] { send_settings(); };
    callbacks.on_done = [this] { _pack_ready(); };
    callbacks.busy = [this] { return this->live()->call() != nullptr; };
    callbacks.want = [this] {
      return pack_asked.load() || setting("gpu") != "cpu";
    };
    pack = this->services.gpu_pack->fetch(this->services.models, std::move(callbacks));
  }
  apply_settings(settings);
}

Listener::~Listener() { wait_idle(); }

void Listener::wait_idle() {
  // A finished thread may have started another, and a pool job may start a download.
  for (int round = 0; round < 100; ++round) {
    threads_.wait_idle();
    pool_->wait_idle();
    if (threads_.running() == 0 && pool_->pending() == 0) return;
  }
}

void Listener::_mt_follow() {
  auto m = model();
  if (!m.ear) return;
  for (auto& [name, tr] : m.translators) {
    if (name == "local" && tr) {
      services.move_translator(*tr, m.ear->dev());
      return;
    }
  }
}

void Listener::problem_note(const std::string& text) {
  bus->send(support::Json{{"type", "note"}, {"text", text}});
}

void Listener::fail(const std::string& problem) {
  support::log::error("startup failed: %s", problem);
  {
    std::lock_guard lock(state_mu_);
    phase_ = "error";
    problem_ = problem;
  }
  send_status();
}

std::string Listener::phase() const {
  std::lock_guard lock(state_mu_);
  return phase_;
}

std::string Listener::problem() const {
  std::lock_guard lock(state_mu_);
  return problem_;
}

TranslatorPtr Listener::translator() const {
  auto s = settings();
  std::string chosen = s ? s->value("translator", "") : "";
  auto m = model();
  for (auto& [name, tr] : m.translators) {
    if (name == chosen) return tr;
  }
  return nullptr;
}

std::string Listener::label() const {
  auto m = model();
  if (!m.ear) return "";
  auto tr = translator();
  return m.ear->label() + " + " + (tr ? tr->label() : "no translator");
}

ModelState Listener::model() const {
  std::lock_guard lock(model_mu_);
  return model_;
}

PendingSwitch Listener::pending() const {
  std::lock_guard lock(switch_mu_);
  return pending_;
}

SettingsPtr Listener::settings() const {
  std::lock_guard lock(settings_mu_);
  return settings_;
}

std::string Listener::setting(const char* key) const {
  auto s = settings();
  if (!s || !s->contains(key) || !s->at(key).is_string()) return "";
  return s->at(key).get<std::string>();
}

void Listener::edit_settings(const std::function<void(support::Json&)>& change) {
  std::lock_guard apply(apply_mu_);
  auto next = std::make_shared<support::Json>(settings() ? *settings() : support::Json::object());
  change(*next);
  std::lock_guard lock(settings_mu_);
  settings_ = std::move(next);
}

std::string Listener::save_settings() {
  std::lock_guard apply(apply_mu_);
  return services.save_settings(*settings());
}

std::shared_ptr<LiveView> Listener::live() const {
  std::lock_guard lock(state_mu_);
  return live_;
}

void Listener::set_live(std::shared_ptr<LiveView> live) {
  std::lock_guard lock(state_mu_);
  if (live) live_ = std::move(live);
}

void Listener::set_translate_job(TranslateJob job) {
  std::lock_guard lock(state_mu_);
  translate_job_ = std::move(job);
}

OutputList Listener::outputs() const {
  std::lock_guard lock(outputs_mu_);
  return outputs_;
}

std::shared_ptr<Speakers> Listener::speakers() const {
  std::lock_guard lock(speakers_mu_);
  return speakers_;
}

void Listener::set_speakers(std::shared_ptr<Speakers> speakers) {
  std::lock_guard lock(speakers_mu_);
  speakers_ = std::move(speakers);
}

void Listener::set_updates(std::shared_ptr<UpdateComponent> updates) {
  std::lock_guard lock(state_mu_);
  updates_ = std::move(updates);
}

std::shared_ptr<UpdateComponent> Listener::updates() const {
  std::lock_guard lock(state_mu_);
  return updates_;
}

void Listener::set_fake_out(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(state_mu_);
  fake_out_ = std::move(folder);
}

void Listener::send_settings() { bus->send(settings_state()); }

std::string Listener::level_label(const std::string& level) {
  const Level* l = find_level(level);
  return l ? std::string(l->label) : level;
}

}  // namespace vorlang
