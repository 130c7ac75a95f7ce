// The current call's lines, with the latest line and each speaker's latest line, under one
// lock: the worker adds and joins while pages, the phone, speech and corrections read.
//
//   LineTable table;
//   table.reset();                                   // a call starts
//   table.add(line);                                 // a new line of the current call
//   table.set_latest(line);                          // latest overall and of its speaker
//   std::vector<std::string> ctx = table.context(names, 8, line->seq());
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vorlang/config/line.h"

namespace vorlang::live {

class LineTable {
 public:
  void reset();
  void add(const LinePtr& line);
  LinePtr find(int64_t seq) const;
  bool contains(int64_t seq) const { return find(seq) != nullptr; }
  // The latest line of any speaker, and of one speaker; null when none.
  LinePtr last_line() const;
  LinePtr last_by(int speaker) const;
  // Makes `line` the latest overall and the latest of `speaker`.
  void set_latest(int speaker, const LinePtr& line);
  // A correction moved `line` from `from` to `to`: the latest-by entries follow it.
  void move_speaker(const LinePtr& line, int from, int to);
  // Every line in sequence order, copied under each line's lock.
  std::vector<LineData> views() const;
  // Up to `count` of the latest lines in sequence order, without `exclude`, as
  // "name: text" ("?" for a speaker without a name).
  std::vector<std::string> context(const std::vector<std::string>& names, std::size_t count,
                                   int64_t exclude = -1) const;

 private:
  mutable std::mutex lock_;
  std::map<int64_t, LinePtr> lines_;
  LinePtr last_line_;
  std::map<int, LinePtr> last_by_;
};

}  // namespace vorlang::live
