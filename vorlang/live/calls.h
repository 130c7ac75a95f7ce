// The running call, and the call the page asked for while it waits for audio: started with each
// input's recent audio as its opening, ended on request, on a layout or rate change or when it
// grows too long; with the speaker identification made for it and, for a replay, the file it
// replays. A requested call starts at the next block an input delivers; until then the user may
// withdraw it, and it lapses after a while without audio. The pages see it waiting only while no
// input sends audio (every one is reconnecting, failing or still opening): with audio coming it
// starts within a block.
//
//   CallKeeper calls(host, inputs, lines, clock, factory);
//   calls.request();                  // the page asks; calls.requested() until a block comes
//   calls.audio_stopped();            // the watchdog: the pages learn that it waits, if it does
//   auto call = calls.start_requested();  // an audio loop with a block: the call, or null
//   calls.withdraw();                 // the page changed its mind: nothing starts
//   calls.expire(60.0);               // the main loop: drops a request that waited a minute
//   auto running = calls.start();     // or the running one; the pages hear of it either way
//   calls.current();                  // null while no call runs
//   calls.end();                      // the ended call, or null
//
// Thread rules: every function may be called from any thread. Starting, ending, requesting and
// withdrawing are serialised by the start/end lock, which is held while the engine is asked for
// the settings and the new call's speaker identification (made from what the engine loaded
// before, never a model load) and while the call's files are made; so a withdrawn request never
// starts a call, whoever comes first. The running call, its speakers and the replay file sit
// under the state lock, which calls nothing. Each "call" event is built and sent under the event
// lock, so the last one the pages get tells the state as it is. Their rows are in lock_order.h.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/sync.h"
#include "vorlang/live/inputs.h"
#include "vorlang/live/line_table.h"
#include "vorlang/live/live_host.h"
#include "vorlang/live/lock_order.h"
#include "vorlang/recordings/call.h"

namespace vorlang::live {

// What a new call is made from.
struct CallSpec {
  std::filesystem::path outdir;
  std::string engine_label;
  std::map<int, int> rates;
  std::optional<std::string> source;
  std::string keep = "all";
  std::map<int, std::vector<Block>> prefixes;
  std::map<int, std::string> devices;
};
using CallFactory = std::function<std::shared_ptr<Call>(const CallSpec&)>;

class CallKeeper {
 public:
  // `factory` empty: a real Call.
  CallKeeper(LiveHost& host, InputSet& inputs, LineTable& lines, std::shared_ptr<support::Clock> clock,
             CallFactory factory)
      : host_(host), inputs_(inputs), lines_(lines), clock_(std::move(clock)), factory_(std::move(factory)) {}

  // The page asks for a call while none runs: it waits for the next block of an input
  // (start_requested). Asking again keeps the first request's time.
  void request();
  // True while a requested call waits for its start.
  bool requested() const { return requested_; }
  // True while a requested call waits and no input sends audio that would start it: every input
  // is reconnecting, failing, or has not opened yet.
  bool waiting() const;
  // An input stopped sending audio: the pages learn that a requested call now waits for it.
  void audio_stopped();
  // Drops the waiting request: no call starts for it. True when one waited.
  bool withdraw();
  // Drops a request that has waited `limit` seconds and tells the pages why no call started;
  // true when it did.
  bool expire(double limit);
  // An audio loop with a block in hand: starts the requested call when one waits (exactly one
  // caller starts it) and returns it; null when none waits.
  std::shared_ptr<Call> start_requested();

  // Starts a call, or returns the running one; sends the "call" event either way. A call that
  // cannot be made is told to the page and thrown. Either way no request waits any more.
  std::shared_ptr<Call> start();
  // Ends the running call (none when none ran) and drops the phrases under way; sends the
  // "call" event either way, also when the call's files failed (then thrown after).
  std::shared_ptr<Call> end();
  std::shared_ptr<Call> current() const;
  std::shared_ptr<recognition::Speakers> speakers() const;

  // The file a replay reads; calls started from now on name it as their source.
  void set_source(const std::filesystem::path& file);
  std::optional<std::filesystem::path> source_file() const;

 private:
  // Under the start/end lock; `started` says whether the call is new.
  std::shared_ptr<Call> start_locked(bool& started);
  // A new call's first words: the speaker names in its transcript, written after the start.
  void open_transcript(Call& call);
  std::shared_ptr<Call> make(const CallSpec& spec);
  // Sends the "call" event.
  void announce();

  LiveHost& host_;
  InputSet& inputs_;
  LineTable& lines_;
  const std::shared_ptr<support::Clock> clock_;
  const CallFactory factory_;

  support::RankedMutex start_end_lock_{lock_order::call_start, "CallKeeper start/end"};
  support::RankedMutex event_lock_{lock_order::call_event, "CallKeeper call event"};
  mutable support::RankedMutex state_lock_{lock_order::call_state, "CallKeeper state"};
  // Changed under the start/end lock; read without it by every audio loop at every block.
  std::atomic<bool> requested_{false};
  double requested_at_ = 0.0;  // under the start/end lock
  std::shared_ptr<Call> call_;
  std::shared_ptr<recognition::Speakers> speakers_;
  std::optional<std::filesystem::path> source_file_;
};

}  // namespace vorlang::live
