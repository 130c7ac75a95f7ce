// Calendar time of a moment, local or UTC, on every system: the POSIX and Windows C libraries
// spell the thread-safe conversion differently (localtime_r, localtime_s), and this is the one
// place that knows both.
//
//   std::tm local = support::local_time(std::time(nullptr));
//   std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
//
// Thread rules: safe from any thread (no shared buffer).
#pragma once

#include <ctime>

namespace support {

// The moment in this computer's time zone; all fields zero when the system cannot convert it.
std::tm local_time(std::time_t moment);
// The moment in UTC; all fields zero when the system cannot convert it.
std::tm utc_time(std::time_t moment);

}  // namespace support
