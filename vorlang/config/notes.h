// The "note" events that say why no call started: a refusal of the page's request, a start that
// failed, a request that lapsed. Each carries "about": "call_start", so the page takes them away
// once the program is ready or a call starts, whatever their words say.
//
//   bus.send(call_start_note("The call didn't start: no audio came from the microphone in 60 s."));
//   // {"type": "note", "text": "The call didn't start: …", "about": "call_start"}
//
// Thread rules: none; it only builds values.
#pragma once

#include <string>

#include "support/json.h"

namespace vorlang {

// What a note about a call start says it is about, in the event and in the refusal's answer.
inline constexpr const char* CALL_START_NOTE = "call_start";

inline support::Json call_start_note(const std::string& text) {
  return {{"type", "note"}, {"text", text}, {"about", CALL_START_NOTE}};
}

}  // namespace vorlang
