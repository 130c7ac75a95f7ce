// Speaking translated lines on the outputs in other languages: a line is spoken once its
// shown version has settled for speak_settle_s (a newer version replaces the pending one), what
// was spoken into a device that computer audio hears is remembered so that it is not heard
// back as a phrase, and the voice test speaks a sample sentence before a call.
//
//   Speech speech(host, cfg, clock, lines, calls, hooks);
//   speech.schedule(line);                       // its translation has just been shown
//   speech.said_by_us("es", heard_text);         // one of our own spoken translations?
//   std::string message = speech.say_test("speakers", "es");
//   speech.finish();                             // waits for pending timers and tests
//
// Thread rules: every function may be called from any thread. Each line's timer runs on a
// background thread of its own; the timers lock guards the pending timers and is a leaf, as
// is the spoken memory's lock (see the lock order in lock_order.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "support/clock.h"
#include "support/sync.h"
#include "vorlang/live/calls.h"
#include "vorlang/live/line_table.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/live_host.h"
#include "vorlang/live/lock_order.h"
#include "vorlang/live/spoken_memory.h"
#include "vorlang/live/voice_test.h"

namespace vorlang::live {

class Speech {
 public:
  Speech(LiveHost& host, const LiveConfig& cfg, std::shared_ptr<support::Clock> clock, const LineTable& lines,
         const CallKeeper& calls, VoiceTestHooks voice_test);
  ~Speech();
  Speech(const Speech&) = delete;
  Speech& operator=(const Speech&) = delete;

  // Arms the line's timer when an output speaks another language than the line's.
  void schedule(const LinePtr& ln);
  bool said_by_us(const std::string& lang, const std::string& text) const;
  // Speaks the test sentence of `lang` on `device` in the background; a message for the user,
  // empty when the test started.
  std::string say_test(const std::string& device, const std::string& lang);
  // Waits until every timer and voice test has finished.
  void finish();

 private:
  void speak(const LinePtr& ln, int version);

  LiveHost& host_;
  const LiveConfig cfg_;
  const std::shared_ptr<support::Clock> clock_;
  const LineTable& lines_;
  const CallKeeper& calls_;
  SpokenMemory spoken_;
  VoiceTest voice_test_;

  support::RankedMutex timers_lock_{lock_order::leaf, "Speech timers"};
  support::RankedCondition timers_idle_;
  std::map<int64_t, uint64_t> timers_;  // line seq -> token of its pending timer
  uint64_t next_timer_ = 0;
  int live_timers_ = 0;
};

}  // namespace vorlang::live
