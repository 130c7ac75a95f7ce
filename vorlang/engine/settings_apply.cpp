// Settings application: a posted or loaded settings object is cleaned, completed and published
// whole, then only the parts that changed against the settings before it are applied.
#include <nlohmann/json.hpp>
#include <utility>

#include "support/log.h"
#include "vorlang/config/settings.h"
#include "vorlang/engine/listener.h"

namespace vorlang {
namespace {

using support::Json;

// A key's value, or null when the object lacks it (a missing key differs from every value).
Json key(const Json& s, const char* name) { return s.is_object() && s.contains(name) ? s.at(name) : Json(); }

// Compares by content: maps regardless of the order of their keys.
bool same(const Json& a, const Json& b) { return nlohmann::json(a) == nlohmann::json(b); }

bool has_translator(const TranslatorTable& table, const std::string& name) {
  for (auto& entry : table) {
    if (entry.first == name) return true;
  }
  return false;
}

}  // namespace

void Listener::apply_settings(const Json& posted) {
  std::lock_guard apply(apply_mu_);
  SettingsPtr before = settings();
  const Json old = before ? *before : Json::object();
  const bool first = old.empty();

  auto next = std::make_shared<Json>(clean_settings(posted));
  // `effort` changes only through a finished model switch: a posted object cannot undo one that
  // finished after the page read its settings.
  if (!first && old.contains("effort")) (*next)["effort"] = old["effort"];
  auto table = model().translators;
  if (!table.empty() && !has_translator(table, next->value("translator", ""))) {
    (*next)["translator"] = table.front().first;
  }
  const Json& now = *next;

  // What can fail is built before anything changes: a failing speaker model or output leaves
  // the settings, the speakers and the outputs in force as they were.
  std::shared_ptr<Speakers> new_speakers;
  if (!same(key(old, "speakers"), key(now, "speakers")) && services.make_speakers) {
    new_speakers = services.make_speakers(key(now, "speakers"));
  }
  std::optional<OutputList> new_outputs;
  if (!same(key(old, "outputs"), key(now, "outputs"))) new_outputs = make_outputs(now);

  {
    std::lock_guard lock(settings_mu_);
    settings_ = next;
  }
  if (new_speakers) set_speakers(std::move(new_speakers));
  if (!first && !same(_layout(old), _layout(now))) live()->request_rebuild();
  if (new_outputs) replace_outputs(std::move(*new_outputs));
  if (!first && !same(key(old, "gpu"), key(now, "gpu"))) {
    const std::string gpu = now.value("gpu", "");
    set_gpu(gpu);
    if (gpu == "cpu") {
      pack_asked = false;
    } else if (key(old, "gpu") == "cpu") {
      auto_gpu_pack();
    }
  }
  if (!first) {
    for (const char* part : {"languages", "screen", "outputs"}) {
      if (!same(key(old, part), key(now, part))) {
        _prepare_languages();
        break;
      }
    }
  }
  if (auto running = live()->call()) running->put(std::nullopt, names());
}

Json Listener::_layout(const Json& s) {
  auto field_or_null = [](const Json& entry, const char* name) { return key(entry, name); };
  Json speakers = s.is_object() && s.contains("speakers") && s.at("speakers").is_array() ? s.at("speakers")
                                                                                          : Json::array();
  Json mics = Json::array();
  Json wheres = Json::array();
  for (const auto& entry : speakers) {
    mics.push_back(field_or_null(entry, "mic"));
    wheres.push_back(field_or_null(entry, "where"));
  }
  Json loopback = key(s, "loopback");
  if (loopback.is_null() || loopback == "") loopback = "";
  return Json::array({key(s, "mic"), mics, loopback, loopback == "" ? Json() : wheres});
}

void Listener::_build_outputs() {
  std::lock_guard apply(apply_mu_);
  auto s = settings();
  replace_outputs(make_outputs(s ? *s : Json::object()));
}

// One output per entry, in order. When one cannot be built, those built before it are closed
// and the error goes on.
OutputList Listener::make_outputs(const Json& s) {
  std::optional<std::filesystem::path> fake_out;
  {
    std::lock_guard lock(state_mu_);
    fake_out = fake_out_;
  }
  OutputList built;
  if (!services.make_output) return built;
  try {
    for (const auto& entry : s.value("outputs", Json::array())) {
      built.push_back(services.make_output(OutputSpec{entry.value("device", ""), entry.value("lang", ""),
                                                      entry.value("audible", true), voices, fake_out, rendered}));
    }
  } catch (...) {
    for (auto& output : built) output->close();
    throw;
  }
  return built;
}

void Listener::replace_outputs(OutputList next) {
  OutputList old;
  {
    std::lock_guard lock(outputs_mu_);
    old = std::exchange(outputs_, std::move(next));
  }
  for (auto& output : old) output->close();
}

std::vector<std::string> Listener::names() const {
  std::vector<std::string> result;
  auto s = settings();
  if (!s) return result;
  for (const auto& entry : s->value("speakers", Json::array())) result.push_back(entry.value("name", ""));
  return result;
}

std::vector<std::string> Listener::langs() const {
  auto s = settings();
  if (!s) return {};
  return s->value("languages", std::vector<std::string>{});
}

std::string Listener::target_for(const std::string& src) const {
  auto s = settings();
  const std::string screen = s ? s->value("screen", "") : "";
  if (src != screen) return screen;
  for (const auto& code : langs()) {
    if (code != src) return code;
  }
  return src == "en" ? "es" : "en";
}

}  // namespace vorlang
