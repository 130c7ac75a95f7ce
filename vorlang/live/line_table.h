// The lines of one call (the running one, or the last ended one until the next starts), with
// the latest line and each speaker's latest line, under one lock: the worker adds and joins
// while pages, the phone, speech and corrections read. The table knows the call it belongs
// to, so a line reaches only its own call's transcript, and the pages only while they show
// that call (a gate orders each line's event before the next call's start).
//
//   LineTable table;
//   table.reset(call);                               // a call starts
//   table.add(line, call);                           // a new line of that call
//   table.set_latest(speaker, line, call);           // latest overall and of its speaker
//   auto [line, owner] = table.find_owned(12);       // a line with the call it belongs to
//   table.show_for(call, [&] { bus.send(event); });  // shown unless a later call has started
//   std::vector<std::string> ctx = table.context(names, 8, line->seq());
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "support/sync.h"
#include "vorlang/config/line.h"
#include "vorlang/live/lock_order.h"

namespace vorlang {
class Call;
}

namespace vorlang::live {

class LineTable {
 public:
  struct Owned {
    LinePtr line;                // null when the table has no such line
    std::shared_ptr<Call> call;  // the call the table belongs to; may have ended
  };

  // Empties the table, which belongs to `owner` from now on. Waits for the shows under way.
  void reset(std::shared_ptr<Call> owner = nullptr);
  // Runs `show` (a line's event for the pages) unless the table has moved on from `owner` to a
  // later call: the pages show the table's call, and a row of an earlier call must never appear
  // among a later one's. A start waits for a show under way, so its event reaches the pages
  // before the new call's does. `owner` null: always shown. True when `show` ran.
  bool show_for(const std::shared_ptr<Call>& owner, const std::function<void()>& show) const;
  // Adds a new line of `owner`; refused (false) when the table has moved on to another call
  // meanwhile.
  bool add(const LinePtr& line, const std::shared_ptr<Call>& owner);
  LinePtr find(int64_t seq) const;
  // The line under `seq` and the call it belongs to, read in one step.
  Owned find_owned(int64_t seq) const;
  bool contains(int64_t seq) const { return find(seq) != nullptr; }
  // The latest line of any speaker, and of one speaker; null when none.
  LinePtr last_line() const;
  LinePtr last_by(int speaker) const;
  // Makes `line` the latest overall and the latest of `speaker`; ignored when the table
  // belongs to another call than `owner`.
  void set_latest(int speaker, const LinePtr& line, const std::shared_ptr<Call>& owner);
  // A correction moved `line` from `from` to `to`: the latest-by entries follow it.
  void move_speaker(const LinePtr& line, int from, int to);
  // Every line in sequence order, copied under each line's lock.
  std::vector<LineData> views() const;
  // Up to `count` of the latest lines in sequence order, without `exclude`, as
  // "name: text" ("?" for a speaker without a name).
  std::vector<std::string> context(const std::vector<std::string>& names, std::size_t count,
                                   int64_t exclude = -1) const;

 private:
  // Held shared across each show and exclusively by a reset; taken before `lock_`.
  mutable support::RankedSharedMutex shown_gate_{lock_order::shown_gate, "LineTable shown-call gate"};
  mutable support::RankedMutex lock_{lock_order::lines, "LineTable"};
  std::shared_ptr<Call> owner_;
  std::map<int64_t, LinePtr> lines_;
  LinePtr last_line_;
  std::map<int, LinePtr> last_by_;
};

}  // namespace vorlang::live
