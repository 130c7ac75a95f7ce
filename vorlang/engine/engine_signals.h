// The engine's outgoing events as its parts raise them: a part that changed what the page shows
// asks for the "settings" or "status" event, or sends a note, without knowing who builds them.
// The engine object forwards these to its event builder (engine_events.h).
//
//   signals.send_settings();                     // after a switch began or ended
//   signals.note("Couldn't load Whisper base: out of memory");
//
// Threads: callable from any thread, and with no engine lock held but the build lock and the
// apply lock (lock order in vorlang/live/lock_order.h).
#pragma once

#include <string>

namespace vorlang {

class EngineSignals {
 public:
  virtual ~EngineSignals() = default;
  virtual void send_settings() = 0;
  virtual void send_status() = 0;
  // A "note" event: a passing message for the user.
  virtual void note(const std::string& text) = 0;
};

}  // namespace vorlang
