// The layout of one log line, "<local date and time> <LEVEL> <message>", which every writer of
// the log file uses: the program's logger and the launcher's report.
//
//   const std::string text = support::log::line(support::local_time(now), support::log::Level::Info, "ready");
//
// Thread rules: a plain function.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "support/log.h"

namespace support::log {

// One line at the given local time, without its line feed.
std::string line(const std::tm& local_time, Level level, std::string_view message);

}  // namespace support::log
