// What a phone is sent: a reduced form of the engine's page events, and the snapshot a phone
// gets on connecting (names, status, call, then the running call's lines by sequence number;
// none between calls).
//
//   for (const auto& ev : snapshot(engine)) stream.send(*ev);
//   if (Event shown = view(ev)) stream.send(*shown);     // null: not for phones
#pragma once

#include <set>
#include <string>
#include <vector>

#include "pairwave/phone_engine.h"

namespace pairwave {

// The page-event types that reach a phone ("status" and "call" reduced).
extern const std::set<std::string> PHONE_EVENTS;

// Seconds as a line's `t`: HH:MM:SS, whole seconds, at least two digits each, hours not wrapped
// ("100:00:00" after 100 hours). The engine's rows carry it so; the link's fakes format with it.
std::string clock_text(double seconds);

// {"type": "names", "names": [...], "screen": the setting, "en" when absent}.
Event names_event(PhoneEngine& engine);
// The phone form of one page event, or null when phones do not see it. "pending", "partial",
// "line", "drop" and "error" pass as the very same event.
Event view(const Event& event);
Event view(const support::Json& event);
// The events a phone gets before any live event.
std::vector<Event> snapshot(PhoneEngine& engine);

}  // namespace pairwave
