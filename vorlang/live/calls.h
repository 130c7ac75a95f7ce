// The running call: started with each input's recent audio as its opening, ended on request,
// on a layout or rate change or when it grows too long; with the speaker identification made
// for it and, for a replay, the file it replays.
//
//   CallKeeper calls(host, inputs, lines, factory);
//   auto call = calls.start();        // or the running one; the pages hear of it either way
//   calls.current();                  // null while no call runs
//   calls.end();                      // the ended call, or null
//
// Thread rules: every function may be called from any thread. Starting and ending are
// serialised by the start/end lock, which is held while the engine is asked for the settings
// and the new call's speaker identification; the running call, its speakers and the replay
// file sit under the state lock, which calls nothing. Their rows are in lock_order.h.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  CallKeeper(LiveHost& host, InputSet& inputs, LineTable& lines, CallFactory factory)
      : host_(host), inputs_(inputs), lines_(lines), factory_(std::move(factory)) {}

  // Starts a call, or returns the running one; sends the "call" event either way. A call that
  // cannot be made is told to the page and thrown.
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
  std::shared_ptr<Call> make(const CallSpec& spec);

  LiveHost& host_;
  InputSet& inputs_;
  LineTable& lines_;
  const CallFactory factory_;

  support::RankedMutex start_end_lock_{lock_order::call_start, "CallKeeper start/end"};
  mutable support::RankedMutex state_lock_{lock_order::call_state, "CallKeeper state"};
  std::shared_ptr<Call> call_;
  std::shared_ptr<recognition::Speakers> speakers_;
  std::optional<std::filesystem::path> source_file_;
};

}  // namespace vorlang::live
