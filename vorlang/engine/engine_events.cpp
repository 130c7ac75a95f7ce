// The engine's events: "settings", "status", "call" and "note", the context texts, and the
// update component's callbacks.
#include "vorlang/engine/engine_events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/log.h"
#include "vorlang/config/constants.h"
#include "vorlang/config/tables.h"

namespace vorlang {
namespace {

using support::Json;

// For example, 8 GB total and 3.26 GB free give the card name followed by " (8 GB, 3.3 GB free)".
std::string gpu_label(const Device& d) {
  char sizes[96];
  std::snprintf(sizes, sizeof sizes, " (%.0f GB, %.1f GB free)", d.total, d.free);
  return d.name + sizes;
}

// An optional component's answer; its error is logged and reads as null, so the event still goes out.
template <typename Get>
Json optional_part(const char* what, Get get) {
  try {
    return get();
  } catch (const std::exception& e) {
    support::log::warning("%s: %s", what, e.what());
    return nullptr;
  }
}

// The median rounded to a tenth from the exact binary value, ties to even (0.35 gives 0.3).
Json median_tenths(std::vector<double> values) {
  if (values.empty()) return nullptr;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // With an even count the two middle values are averaged: {0.4, 0.2} gives 0.30000000000000004,
  // which "%.1f" prints as 0.3 and strtod turns back into a number.
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", median);
  return std::strtod(text, nullptr);
}

}  // namespace

// Truncates the percentage: 0.5 gives "50%" and 0.999 gives "99%".
std::string download_progress_text(const std::string& label, double fraction) {
  const double percent = std::trunc(fraction * 100.0);
  return "Downloading " + label + " (first time only): " + std::to_string(static_cast<long long>(percent)) + "%";
}

EngineEvents::EngineEvents(std::shared_ptr<Bus> bus, std::filesystem::path outdir, const EngineServices& services,
                           std::shared_ptr<VoiceLookup> voices, SettingsStore& settings, ModelSwitcher& models,
                           GpuSupport& gpu, EngineState& state)
    : bus_(std::move(bus)),
      outdir_(std::move(outdir)),
      services_(services),
      voices_(std::move(voices)),
      settings_(settings),
      models_(models),
      gpu_(gpu),
      state_(state) {}

// Reads the offered levels, model, pending switch, settings and inputs once each at the start, so
// the whole event is built from a single read of each.
Json EngineEvents::settings_event() {
  const auto offered = models_.levels_now();
  const auto m = models_.model();
  const auto p = models_.pending();
  const auto s = settings_.current();
  const auto ins = state_.live()->inputs();
  std::shared_ptr<Input> shared;
  for (const auto& input : ins) {
    // The first input that is neither speaker nor far; roomphone is true when there is none or
    // when its rate equals MIC_RATE.
    if (!input->speaker && !input->far) {
      shared = input;
      break;
    }
  }

  Json event = Json::object();
  event["type"] = "settings";
  event["settings"] = s ? *s : Json::object();
  event["os"] = services_.os;
  Json languages = Json::object();
  for (const auto& language : LANGUAGES) {
    const std::string code(language.code);
    const std::string name(language.name);
    const bool voice = voices_->available(code);
    Json entry{{"name", name}, {"voice", voice}, {"euro", language.euro}};
    // Only languages without a voice carry a hint text.
    if (!voice) entry["hint"] = services_.no_voice_hint(name);
    languages[code] = entry;
  }
  event["languages"] = languages;
  Json levels = Json::array();
  for (const auto& id : offered) levels.push_back(Json{{"id", id}, {"label", level_label(id)}});
  event["levels"] = levels;
  event["level"] = m.level;
  event["loading"] = p.loading;
  // The user's pick, shown even while another level is in use (the call's languages or the
  // device forced it away), so the page never presents a saved pick as the program's choice.
  const std::string pick = models_.choice();
  event["choice"] = pick.empty() ? Json(nullptr) : Json{{"id", pick}, {"label", level_label(pick)}};
  Json translators = Json::array();
  for (const auto& entry : m.translators) translators.push_back(entry.first);
  // With no translator attached, "local" is listed as the only one, the same fallback attach
  // writes into the settings.
  if (translators.empty()) translators.push_back("local");
  event["translators"] = translators;
  const auto who = settings_.speakers();
  event["voices"] = who != nullptr && who->has_extractor();
  event["roomphone"] = !shared || shared->rate.load() == MIC_RATE;
  event["computer"] = services_.computer_offered();
  Json mics = Json::array();
  for (const auto& input : ins) mics.push_back(input->label());
  event["mics"] = mics;
  const auto listed = gpu_.cards();
  Json gpus = Json::array();
  for (const auto& card : listed) gpus.push_back(Json{{"id", card.bus}, {"label", gpu_label(card)}});
  event["gpus"] = gpus;
  // Without a pick_device service the CPU is named as the automatic choice.
  event["auto_gpu"] = services_.pick_device ? services_.pick_device("", listed).short_name() : CPU.short_name();
  // A failing GPU support query is logged and turns into null, so the event is still sent.
  event["gpu_pack"] = optional_part("GPU support state", [&] { return gpu_.state(); });
  // The device being loaded while a switch is pending, else the one in use (a failed switch
  // to another device must not go on naming that device).
  event["on"] = m.hw ? (!p.loading.empty() && p.loading_hw ? p.loading_hw : m.hw)->dev.short_name() : "";
  const auto updater = state_.updates();
  // No updater gives an empty Json; an updater whose state throws gives null.
  event["update"] = updater ? optional_part("update state", [&] { return updater->state(); }) : Json();
  event["label"] = models_.label();
  return event;
}

std::string EngineEvents::mic_problem() const {
  for (const auto& input : state_.live()->inputs()) {
    // The first non-empty problem in input order wins; the result is "" when no input reports one.
    if (auto trouble = input->problem(); !trouble.empty()) return trouble;
  }
  return "";
}

Json EngineEvents::status_event() const {
  const auto live = state_.live();
  Json event = Json::object();
  event["type"] = "status";
  event["phase"] = state_.phase();
  event["problem"] = state_.problem();
  event["paused"] = state_.paused();
  event["mic"] = mic_problem();
  event["label"] = models_.label();
  event["loading"] = models_.pending().loading_msg;
  // Sent as an int64 so that send_status can read the same number back from the event.
  event["behind"] = static_cast<int64_t>(live->behind());
  // Null when no lags have been recorded.
  event["lag"] = median_tenths(live->lags());
  return event;
}

Json EngineEvents::call_event() const {
  const auto view = state_.live();
  const auto running = view->call();
  Json event = Json::object();
  event["type"] = "call";
  event["active"] = running != nullptr;
  // Waiting is reported only while no call is running.
  event["waiting"] = !running && view->call_waiting();
  event["name"] = running ? running->name() : "";
  event["started"] = running ? Json(running->started()) : Json(0);
  event["folder"] = outdir_.string();
  event["replay"] = view->source_file().has_value();
  // The running call's own value wins; otherwise the saved "keep" setting is shown.
  event["keep"] = running ? running->keep() : settings_.text("keep");
  return event;
}

// Builds the last eight lines, ordered by seq, as "name: text"; a speaker index outside the name
// list, negative ones included, shows as "?", so speaker 2 with names {"Ana", "Ben"} gives "?:
// text".
std::vector<std::string> EngineEvents::context() const {
  const auto who = settings_.names();
  std::vector<LineData> recent = state_.live()->lines();
  std::sort(recent.begin(), recent.end(), [](const LineData& a, const LineData& b) { return a.seq < b.seq; });
  // Drops the oldest lines, keeping the eight with the highest seq.
  if (recent.size() > 8) recent.erase(recent.begin(), recent.end() - 8);
  std::vector<std::string> texts;
  for (const auto& line : recent) {
    const bool known = line.speaker >= 0 && static_cast<std::size_t>(line.speaker) < who.size();
    texts.push_back((known ? who[line.speaker] : std::string("?")) + ": " + line.text);
  }
  return texts;
}

void EngineEvents::send_settings() { bus_->send(settings_event()); }

void EngineEvents::send_status() {
  Json event = status_event();
  // The shown count is stored from the very event being sent, so the engine's record matches what
  // the page received.
  state_.set_behind_shown(event["behind"].get<int64_t>());
  bus_->send(std::move(event));
}

void EngineEvents::note(const std::string& text) { bus_->send(Json{{"type", "note"}, {"text", text}}); }

UpdateCallbacks EngineEvents::update_callbacks() {
  UpdateCallbacks callbacks;
  // Updates are enabled for any value of the "updates" setting other than exactly "off".
  callbacks.enabled = [this] { return settings_.text("updates") != "off"; };
  callbacks.on_change = [this] {
    auto updater = state_.updates();
    bus_->send(Json{{"type", "update"}, {"update", updater ? updater->state() : Json()}});
  };
  // The updater counts as busy while a call is running.
  callbacks.busy = [this] { return state_.live()->call() != nullptr; };
  return callbacks;
}

}  // namespace vorlang
