// The "note" events that say why no call started, marked with what they are about so that the
// page knows when they are old news whatever their words say. A refusal of the page's request and
// a start that failed carry "about": "call_start": the page takes them away once the program is
// ready or a call starts. A request that lapsed carries "about": "call_lapse": it is said while the
// microphone is away, and the program turns ready as soon as the microphone returns, so the page
// keeps it until a call starts or the user dismisses it.
//
//   bus.send(call_start_note("Couldn't start the call: the disk is full"));
//   // {"type": "note", "text": "Couldn't start the call: …", "about": "call_start"}
//   bus.send(call_lapse_note("The call didn't start: no audio came from the microphone in 60 s."));
//
// Thread rules: none; it only builds values.
#pragma once

#include <string>

#include "support/json.h"

namespace vorlang {

// What a note about a call start says it is about, in the event and in the refusal's answer.
inline constexpr const char* CALL_START_NOTE = "call_start";
// What the note of a call request that lapsed says it is about.
inline constexpr const char* CALL_LAPSE_NOTE = "call_lapse";

inline support::Json call_start_note(const std::string& text) {
  return {{"type", "note"}, {"text", text}, {"about", CALL_START_NOTE}};
}

inline support::Json call_lapse_note(const std::string& text) {
  return {{"type", "note"}, {"text", text}, {"about", CALL_LAPSE_NOTE}};
}

}  // namespace vorlang
