// The settings store: cleaning, completing and publishing settings objects, and building the
// speaker identification and the outputs from them.
#include "vorlang/engine/settings_store.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "vorlang/config/settings.h"

namespace vorlang {
namespace {

using support::Json;

// A key's value, or null when the object lacks it (a missing key differs from every value).
Json key(const Json& s, const char* name) { return s.is_object() && s.contains(name) ? s.at(name) : Json(); }

// Compares by content: maps regardless of the order of their keys.
bool same(const Json& a, const Json& b) { return nlohmann::json(a) == nlohmann::json(b); }

bool contains(const std::vector<std::string>& list, const std::string& value) {
  for (const auto& entry : list) {
    if (entry == value) return true;
  }
  return false;
}

}  // namespace

Json input_layout(const Json& s) {
  Json speakers =
      s.is_object() && s.contains("speakers") && s.at("speakers").is_array() ? s.at("speakers") : Json::array();
  Json mics = Json::array();
  Json wheres = Json::array();
  for (const auto& entry : speakers) {
    mics.push_back(key(entry, "mic"));
    wheres.push_back(key(entry, "where"));
  }
  Json loopback = key(s, "loopback");
  if (loopback.is_null() || loopback == "") loopback = "";
  return Json::array({key(s, "mic"), mics, loopback, loopback == "" ? Json() : wheres});
}

bool setting_changed(const Json& before, const Json& now, const char* name) {
  return !same(key(before, name), key(now, name));
}

bool layout_changed(const Json& before, const Json& now) { return !same(input_layout(before), input_layout(now)); }

SettingsStore::SettingsStore(const EngineServices& services, std::shared_ptr<VoiceLookup> voices,
                             std::shared_ptr<Rendered> rendered)
    : services_(services), voices_(std::move(voices)), rendered_(std::move(rendered)) {}

void SettingsStore::apply(const Json& posted, const std::function<std::vector<std::string>()>& translator_names,
                          const AfterApply& after) {
  std::lock_guard apply(apply_mu_);
  SettingsPtr before = current();
  const Json old = before ? *before : Json::object();
  const bool first = old.empty();

  auto next = std::make_shared<Json>(clean_settings(posted));
  // `effort` changes only through a finished model switch: a posted object cannot undo one that
  // finished after the page read its settings.
  if (!first && old.contains("effort")) (*next)["effort"] = old["effort"];
  const auto table = translator_names ? translator_names() : std::vector<std::string>{};
  if (!table.empty() && !contains(table, next->value("translator", ""))) (*next)["translator"] = table.front();
  const Json& now = *next;

  // What can fail is built before anything changes: a failing speaker model or output leaves
  // the settings, the speakers and the outputs in force as they were.
  std::shared_ptr<Speakers> new_speakers;
  if (setting_changed(old, now, "speakers") && services_.make_speakers) {
    new_speakers = services_.make_speakers(key(now, "speakers"));
  }
  std::optional<OutputList> new_outputs;
  if (setting_changed(old, now, "outputs")) new_outputs = make_outputs(now);

  publish(next);
  if (new_speakers) set_speakers(std::move(new_speakers));
  if (new_outputs) replace_outputs(std::move(*new_outputs));
  if (after) after(old, now);
}

void SettingsStore::edit(const std::function<void(Json&)>& change) {
  std::lock_guard apply(apply_mu_);
  auto next = std::make_shared<Json>(current() ? *current() : Json::object());
  change(*next);
  publish(std::move(next));
}

std::string SettingsStore::save() {
  std::lock_guard apply(apply_mu_);
  auto s = current();
  return services_.save_settings(s ? *s : Json::object());
}

void SettingsStore::publish(SettingsPtr next) {
  std::lock_guard lock(settings_mu_);
  settings_ = std::move(next);
}

SettingsPtr SettingsStore::current() const {
  std::lock_guard lock(settings_mu_);
  return settings_;
}

std::string SettingsStore::text(const char* name) const {
  auto s = current();
  if (!s || !s->contains(name) || !s->at(name).is_string()) return "";
  return s->at(name).get<std::string>();
}

std::vector<std::string> SettingsStore::names() const {
  std::vector<std::string> result;
  auto s = current();
  if (!s) return result;
  for (const auto& entry : s->value("speakers", Json::array())) result.push_back(entry.value("name", ""));
  return result;
}

std::vector<std::string> SettingsStore::langs() const {
  auto s = current();
  if (!s) return {};
  return s->value("languages", std::vector<std::string>{});
}

std::string SettingsStore::target_for(const std::string& src) const {
  auto s = current();
  const std::string screen = s ? s->value("screen", "") : "";
  if (src != screen) return screen;
  for (const auto& code : langs()) {
    if (code != src) return code;
  }
  return src == "en" ? "es" : "en";
}

OutputList SettingsStore::outputs() const {
  std::lock_guard lock(outputs_mu_);
  return outputs_;
}

void SettingsStore::use_test_speakers(std::filesystem::path folder) {
  std::lock_guard apply(apply_mu_);
  fake_out_ = std::move(folder);
  auto s = current();
  replace_outputs(make_outputs(s ? *s : Json::object()));
}

// One output per entry, in order. When one cannot be built, those built before it are closed
// and the error goes on.
OutputList SettingsStore::make_outputs(const Json& s) {
  OutputList built;
  if (!services_.make_output) return built;
  try {
    for (const auto& entry : s.value("outputs", Json::array())) {
      built.push_back(services_.make_output(OutputSpec{entry.value("device", ""), entry.value("lang", ""),
                                                       entry.value("audible", true), voices_, fake_out_, rendered_}));
    }
  } catch (...) {
    for (auto& output : built) output->close();
    throw;
  }
  return built;
}

void SettingsStore::replace_outputs(OutputList next) {
  OutputList old;
  {
    std::lock_guard lock(outputs_mu_);
    old = std::exchange(outputs_, std::move(next));
  }
  for (auto& output : old) output->close();
}

std::shared_ptr<Speakers> SettingsStore::speakers() const {
  std::lock_guard lock(speakers_mu_);
  return speakers_;
}

void SettingsStore::set_speakers(std::shared_ptr<Speakers> speakers) {
  std::lock_guard lock(speakers_mu_);
  speakers_ = std::move(speakers);
}

std::shared_ptr<Speakers> SettingsStore::afresh_speakers() {
  {
    std::lock_guard lock(speakers_mu_);
    if (speakers_) {
      speakers_ = speakers_->afresh();
      return speakers_;
    }
  }
  // Without a speaker service nothing was made when the settings were applied: the cue and
  // continuity alone tell the speakers apart.
  const SettingsPtr s = current();
  auto made = std::make_shared<Speakers>(
      recognition::speaker_configs(s ? s->value("speakers", Json::array()) : Json::array()), nullptr);
  set_speakers(made);
  return made;
}

}  // namespace vorlang
