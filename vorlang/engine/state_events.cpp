// The "status" and "call" events and the recent-transcript context.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vorlang/engine/listener.h"

namespace vorlang {
namespace {

using support::Json;

// The median rounded to a tenth from the exact binary value, ties to even (0.35 gives 0.3).
Json median_tenths(std::vector<double> values) {
  // With no lags known the status event's `lag` is null rather than zero.
  if (values.empty()) return nullptr;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An odd count takes the middle value; an even count averages the two middle ones, so {1.0, 2.0,
  // 3.0, 4.0} gives 2.5.
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", median);
  // Going through the printed text makes the returned number the one "%.1f" shows.
  return std::strtod(text, nullptr);
}

}  // namespace

std::string Listener::mic_problem() const {
  // The first input reporting a problem wins, in the order live() lists the inputs.
  for (const auto& input : live()->inputs()) {
    if (auto trouble = input->problem(); !trouble.empty()) return trouble;
  }
  return "";
}

Json Listener::status() const {
  Json event = Json::object();
  event["type"] = "status";
  event["phase"] = phase();
  event["problem"] = problem();
  event["paused"] = paused.load();
  event["mic"] = mic_problem();
  event["label"] = label();
  event["loading"] = pending().loading_msg;
  event["behind"] = static_cast<int64_t>(live()->behind());
  event["lag"] = median_tenths(live()->lags());
  return event;
}

void Listener::send_status() {
  Json event = status();
  // Kept from the same event that is sent, so `_behind` always matches what the page was last
  // told.
  _behind = event["behind"].get<int64_t>();
  bus->send(std::move(event));
}

Json Listener::call_state() const {
  const auto view = live();
  const auto running = view->call();
  Json event = Json::object();
  event["type"] = "call";
  event["active"] = running != nullptr;
  event["name"] = running ? running->name() : "";
  event["started"] = running ? Json(running->started()) : Json(0);
  event["folder"] = outdir.string();
  event["replay"] = view->source_file().has_value();
  // During a call its own `keep` is reported; otherwise the setting is.
  event["keep"] = running ? running->keep() : setting("keep");
  return event;
}

std::vector<std::string> Listener::context() const {
  const auto who = names();
  std::vector<LineData> recent = live()->lines();
  // Sorted by seq and cut to the last eight: of 11 lines, the 3 with the lowest seq are dropped.
  std::sort(recent.begin(), recent.end(), [](const LineData& a, const LineData& b) { return a.seq < b.seq; });
  if (recent.size() > 8) recent.erase(recent.begin(), recent.end() - 8);
  std::vector<std::string> texts;
  for (const auto& line : recent) {
    // A negative speaker index, or one beyond the names list, shows as "?".
    const bool known = line.speaker >= 0 && static_cast<std::size_t>(line.speaker) < who.size();
    texts.push_back((known ? who[line.speaker] : std::string("?")) + ": " + line.text);
  }
  return texts;
}

}  // namespace vorlang
