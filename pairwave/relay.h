// What a phone is sent: a reduced form of the engine's page events, and the snapshot a phone
// gets on connecting (names, status, call, then the running call's lines by sequence number;
// none between calls).
//
//   for (const auto& ev : snapshot(engine, hms)) stream.send(*ev);
//   if (Event shown = view(ev)) stream.send(*shown);     // null: not for phones
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pairwave/phone_engine.h"

namespace pairwave {

// The page-event types that reach a phone ("status" and "call" reduced).
extern const std::set<std::string> PHONE_EVENTS;

// Formats seconds as HH:MM:SS (hours not wrapped).
using Hms = std::function<std::string(double)>;
// The plain form of it: whole seconds, at least two digits each ("100:00:00" after 100 hours).
std::string clock_text(double seconds);

// {"type": "names", "names": [...], "screen": the setting, "en" when absent}.
Event names_event(PhoneEngine& engine);
// The phone form of one page event, or null when phones do not see it. "pending", "partial",
// "line", "drop" and "error" pass as the very same event.
Event view(const Event& event);
Event view(const support::Json& event);
// The events a phone gets before any live event.
std::vector<Event> snapshot(PhoneEngine& engine, const Hms& hms);

}  // namespace pairwave
