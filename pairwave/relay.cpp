/*
 * Shapes engine events for phones. view cuts status and call events down to the fields a phone
 * shows and passes the other listed types unchanged. snapshot gathers names, status and call, plus
 * the running call's lines, for a phone that has just connected.
 */
#include "pairwave/relay.h"

#include <algorithm>
#include <cstdio>

namespace pairwave {

using support::Json;

const std::set<std::string> PHONE_EVENTS = {"status", "call", "pending", "partial", "line", "drop", "error"};

namespace {

Json member(const Json& event, const char* key) {
  auto it = event.find(key);
  // A missing key gives null.
  return it == event.end() ? Json(nullptr) : *it;
}

std::string type_of(const Json& event) {
  // Non-objects and non-string types give "", which matches no listed type, so view drops them.
  if (!event.is_object()) return "";
  auto it = event.find("type");
  return it != event.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string clock_text(double seconds) {
  // Negative seconds count as zero and fractions are cut off: 3725.9 gives 01:02:05.
  const long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
  char out[40];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return out;
}

Event names_event(PhoneEngine& engine) {
  Json ev = Json::object();
  ev["type"] = "names";
  ev["names"] = engine.names();
  ev["screen"] = engine.screen().value_or("en");
  return std::make_shared<const Json>(std::move(ev));
}

Event view(const Event& event) {
  if (!event) return nullptr;
  const std::string type = type_of(*event);
  // Status and call are rebuilt as new, reduced objects; any other listed type returns the same
  // shared pointer.
  if (type == "status" || type == "call") return view(*event);
  return PHONE_EVENTS.count(type) ? event : nullptr;
}

Event view(const Json& event) {
  const std::string type = type_of(event);
  Json out = Json::object();
  if (type == "status") {
    out["type"] = "status";
    out["phase"] = member(event, "phase");
    out["paused"] = member(event, "paused");
    // problem becomes a boolean, true when either the problem field or the mic field is truthy.
    out["problem"] = support::truthy(member(event, "problem")) || support::truthy(member(event, "mic"));
  } else if (type == "call") {
    out["type"] = "call";
    out["active"] = member(event, "active");
    out["name"] = member(event, "name");
    out["started"] = member(event, "started");
  } else if (PHONE_EVENTS.count(type)) {
    return std::make_shared<const Json>(event);
  } else {
    return nullptr;
  }
  return std::make_shared<const Json>(std::move(out));
}

std::vector<Event> snapshot(PhoneEngine& engine) {
  const Json call = engine.call_state();
  std::vector<Event> out{names_event(engine), view(engine.status()), view(call)};
  // Between calls the line table still holds the ended call's lines; a phone never sees them.
  if (!support::truthy(member(call, "active"))) return out;
  std::vector<Json> lines = engine.lines();
  // Sorts the lines by seq, with a missing seq counting as 0; the stable sort keeps table order
  // among equal seqs.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Json& a, const Json& b) { return a.value("seq", 0LL) < b.value("seq", 0LL); });
  for (Json& line : lines) out.push_back(std::make_shared<const Json>(std::move(line)));
  return out;
}

}  // namespace pairwave
