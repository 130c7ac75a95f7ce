/*
 * Stands in for the web engine in route tests. It keeps settings, a call name, a transcript and a
 * pause flag under one lock, records each action as a line of text in calls_, and pushes state
 * events to the optional bus. Its answers depend on fields such as failing_, call_refusal_,
 * save_failure_, level_pick_ and translator_. FakeUpdates and FakePhone likewise count or store
 * what the routes asked of them and return fixed state JSON.
 */
#include "vorlang/web/testing/fake_web_engine.h"

#include <stdexcept>

#include "support/clock.h"
#include "vorlang/config/line.h"

namespace vorlang::web::testing {

using support::Json;

// Reports the later flag and the check count, so a test can see whether set_later or check_now
// ran; "available" is fixed.
Json FakeUpdates::state() { return {{"available", "2.0"}, {"later", later}, {"checks", checks}}; }
void FakeUpdates::set_later() { later = true; }
void FakeUpdates::check_now() { ++checks; }
// The attempt is counted even when refused. refuse_restart is returned as it is: empty means the
// restart went ahead (200 from the route), anything else becomes a 409.
std::string FakeUpdates::restart() {
  ++restarts;
  return refuse_restart;
}

Json FakePhone::state() {
  Json urls = Json::array();
  // Only a phone that is on lists an address; off gives an empty urls list.
  if (on)
    urls.push_back({{"ip", "192.168.1.20"}, {"kind", "lan"}, {"url", "http://192.168.1.20:8766/p/code"},
                    {"svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 21 21'><rect width='7' height='7'/></svg>"}});
  return {{"on", on}, {"port", 8766}, {"problem", ""}, {"urls", urls}, {"pages", 0}, {"checks", Json::array()},
          {"checking", false}, {"stale", false}};
}
Json FakePhone::set(const Json& change) {
  last_change = change;
  // A change that is not an object, or has no true "on", turns the phone off; the whole change is
  // kept in last_change either way.
  on = change.is_object() && change.value("on", false);
  return state();
}

// Only the keys set here can ever change, because apply_settings overwrites existing keys only.
FakeWebEngine::FakeWebEngine(std::filesystem::path outdir, Bus* bus)
    : outdir_(std::move(outdir)),
      bus_(bus),
      settings_({{"speakers",
                  {{{"name", "Me"}, {"where", "room"}, {"lang", "auto"}, {"mic", ""}},
                   {{"name", "Caller"}, {"where", "phone"}, {"lang", "auto"}, {"mic", ""}}}},
                 {"translator", "local"},
                 {"mic", ""},
                 {"loopback", ""},
                 {"keep", "all"},
                 {"effort", "small"},
                 {"gpu", ""},
                 {"outputs", Json::array()},
                 {"languages", {"en", "es"}},
                 {"screen", "en"},
                 {"updates", "auto"}}) {}

// The call is recorded before the failure check, so a failing call still shows in calls().
// failing_ is matched as a prefix: with failing_ "save", "save_settings" throws. The guard
// releases the lock as the exception leaves.
void FakeWebEngine::record(const std::string& call) {
  std::lock_guard guard(lock_);
  calls_.push_back(call);
  if (!failing_.empty() && call.rfind(failing_, 0) == 0) throw std::runtime_error(failing_ + " failed");
}

// Without a bus, events are dropped.
void FakeWebEngine::send(const Json& event) {
  if (bus_) bus_->send(event);
}

std::vector<std::string> FakeWebEngine::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

void FakeWebEngine::clear_calls() {
  std::lock_guard guard(lock_);
  calls_.clear();
}

void FakeWebEngine::set_call(const std::string& name) {
  {
    std::lock_guard guard(lock_);
    // The transcript is cleared only when going from no call to a named one; renaming a running
    // call keeps its lines.
    if (!name.empty() && call_.empty()) lines_.clear();  // a new call starts an empty transcript
    call_ = name;
    // The start is put 3725 seconds (1 h 2 min 5 s) before now, so a started call already shows
    // elapsed time.
    call_started_ = name.empty() ? 0.0 : support::wall_seconds() - 3725.0;
  }
  // call_state() takes lock_ itself, so the event is built only after the guarded block has ended.
  send(call_state());
}

void FakeWebEngine::put_line(LineData line) {
  {
    std::lock_guard guard(lock_);
    // A line with a seq already held replaces the earlier one.
    lines_[line.seq] = line;
  }
  send(line_event(line));
}

Json FakeWebEngine::status() {
  std::lock_guard guard(lock_);
  return {{"type", "status"}, {"phase", "ready"}, {"problem", ""}, {"paused", paused_}, {"mic", ""},
          {"label", "Whisper small + local"}, {"loading", ""}, {"behind", 0}, {"lag", 0}};
}

Json FakeWebEngine::settings_state() {
  std::lock_guard guard(lock_);
  Json languages = Json::object();
  languages["en"] = {{"name", "English"}, {"voice", true}, {"euro", true}};
  languages["es"] = {{"name", "Spanish"}, {"voice", true}, {"euro", true}};
  languages["de"] = {{"name", "German"}, {"voice", false}, {"euro", true}, {"hint", "Add a German voice."}};
  const std::string effort = settings_.value("effort", "");
  // No effort gives a null choice; "large" is labelled Large and any other value Small.
  const Json choice =
      effort.empty() ? Json(nullptr) : Json{{"id", effort}, {"label", effort == "large" ? "Large" : "Small"}};
  return {{"type", "settings"},
          {"settings", settings_},
          {"os", "linux"},
          {"languages", languages},
          {"levels", {{{"id", "small"}, {"label", "Small"}}, {{"id", "large"}, {"label", "Large"}}}},
          {"level", settings_["effort"]},
          {"loading", ""},
          {"choice", choice},
          {"translators", {"local", "claude"}},
          {"voices", true},
          {"roomphone", true},
          {"computer", true},
          {"mics", {"Built-in Microphone"}},
          {"gpus", Json::array({{{"id", "0000:01:00.0"}, {"label", "Card (8 GB, 7.5 GB free)"}}})},
          {"auto_gpu", "CPU"},
          {"gpu_pack", nullptr},
          {"on", ""},
          {"update", has_updates ? Json({{"phase", "idle"}}) : Json(nullptr)},
          {"label", "Whisper small + local"}};
}

Json FakeWebEngine::call_state() {
  std::lock_guard guard(lock_);
  return {{"type", "call"}, {"active", !call_.empty()}, {"name", call_}, {"started", call_started_},
          {"folder", outdir_.string()}, {"replay", false}, {"keep", settings_["keep"]}};
}

Json FakeWebEngine::settings() {
  std::lock_guard guard(lock_);
  return settings_;
}

std::vector<LineData> FakeWebEngine::lines() {
  std::lock_guard guard(lock_);
  std::vector<LineData> copy;
  // Walks lines_ backwards, so a caller that skips sorting by seq would show the lines in reverse.
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) copy.push_back(it->second);  // any order will do
  return copy;
}

std::string FakeWebEngine::call_name() {
  std::lock_guard guard(lock_);
  return call_;
}

void FakeWebEngine::open_folder(const std::filesystem::path& folder) { record("open_folder " + folder.string()); }

void FakeWebEngine::set_paused(bool paused) {
  // record() takes lock_ on its own, so it runs before the guard; a failing set_paused throws
  // before paused_ changes.
  record(std::string("set_paused ") + (paused ? "true" : "false"));
  std::lock_guard guard(lock_);
  paused_ = paused;
}

bool FakeWebEngine::paused() {
  std::lock_guard guard(lock_);
  return paused_;
}

void FakeWebEngine::send_status() {
  record("send_status");
  send(status());
}

std::string FakeWebEngine::request_call_start() {
  record("request_call_start");
  std::string why;
  {
    std::lock_guard guard(lock_);
    why = call_refusal_;
  }
  // With no refusal, a call named "call-new" starts, which clears the lines and sends the call
  // event; a refusal leaves the call as it was.
  if (why.empty()) set_call("call-new");
  return why;
}

void FakeWebEngine::end_call() {
  record("end_call");
  {
    std::lock_guard guard(lock_);
    call_.clear();
    call_started_ = 0.0;
  }
  send(call_state());
}

void FakeWebEngine::set_speaker(std::int64_t seq, std::int64_t speaker) {
  record("set_speaker " + std::to_string(seq) + " " + std::to_string(speaker));
}

void FakeWebEngine::apply_settings(const Json& body) {
  record("apply_settings " + support::dump_json(body));
  std::lock_guard guard(lock_);
  // Only keys already in settings_ are copied from body. Unknown keys are ignored, and a key the
  // body lacks keeps its value.
  for (auto& [key, value] : settings_.items())
    if (body.contains(key)) value = body[key];
}

std::string FakeWebEngine::save_settings() {
  record("save_settings");
  std::lock_guard guard(lock_);
  // Empty means saved; any other text is the reason the settings route puts in its 500 answer.
  return save_failure_;
}
std::string FakeWebEngine::set_level(const std::string& level) {
  record("set_level " + level);
  std::lock_guard guard(lock_);
  return level_pick_;
}
void FakeWebEngine::fetch_gpu_pack() { record("fetch_gpu_pack"); }
Json FakeWebEngine::gpu_pack_state() { return nullptr; }
std::vector<std::string> FakeWebEngine::input_devices() { return {"Built-in Microphone", "USB Headset"}; }
std::vector<std::string> FakeWebEngine::output_devices() { return {"Speakers", "USB Headset"}; }
Json FakeWebEngine::computer_devices() { return {{"default", "Speakers"}, {"devices", output_devices()}}; }

std::string FakeWebEngine::say_test(const std::string& device, const std::string& lang) {
  record("say_test " + device + " " + lang);
  // Refuses while a call is on; call_name() takes the lock itself.
  return call_name().empty() ? "" : "Test it when no call is on: the microphones would hear it.";
}

std::vector<std::string> FakeWebEngine::languages() { return {"en", "es", "de"}; }

std::string FakeWebEngine::target_for(const std::string& source) { return source == "en" ? "es" : "en"; }

std::vector<std::string> FakeWebEngine::context() { return {"Caller: hola"}; }

Json FakeWebEngine::draft_reply(const std::string& text, const std::vector<std::string>& context,
                                const std::string& source, const std::string& target) {
  record("draft_reply " + text + " | " + std::to_string(context.size()) + " " + source + ">" + target);
  // With translator_ false this throws, and the reply route turns that into a 502.
  if (!translator_) throw std::runtime_error("No translator is selected.");
  Json out = {{"formal", "[" + target + "] " + text}, {"simple", text}};
  // Only text containing "term" comes back with terms; for other text the reply route fills them
  // from glossary_terms with the formal text.
  if (text.find("term") != std::string::npos) out["terms"] = Json::array({{{"es", "plazo"}, {"en", "term"}}});
  return out;
}

Json FakeWebEngine::glossary_terms(const std::string& text) {
  record("glossary_terms " + text);
  return Json::array({{{"es", "cita"}, {"en", "appointment"}}});
}

}  // namespace vorlang::web::testing
