// What the launcher tells the user: lines appended to the program's log file, in the shape of
// the program's own lines, and the failure dialog.
//
//   launcher::Report report(system, data);
//   report.log("update not installed yet: %s: %s", name.c_str(), error.c_str());
//   report.fail("Sprevo couldn't start.");  // never returns
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "launcher/system.h"

namespace launcher {

inline constexpr const char* LOG_FILE = "rirazozadez.log";

class Report {
 public:
  Report(System& system, std::filesystem::path data) : system_(system), data_(std::move(data)) {}

  // Appends "<local date and time> INFO launcher: <message>" to the log file in the data
  // folder, opening and closing it for the one line; the line is dropped when it cannot be
  // opened.
  [[gnu::format(printf, 2, 3)]] void log(const char* format, ...) const;
  // Logs the message, then shows it in the failure dialog; exits with status 1 when the dialog
  // cannot be shown.
  [[noreturn]] void fail(const std::string& message) const;

 private:
  System& system_;
  std::filesystem::path data_;
};

// One log line (without the line feed) at the given local time.
std::string log_line(const std::tm& local_time, const std::string& message);

}  // namespace launcher
