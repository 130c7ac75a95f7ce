/*
 * Converts a time_t to broken-down local or UTC time with each platform's reentrant call, and
 * gives a zero-filled tm on failure.
 */
#include "support/calendar.h"

namespace support {

std::tm local_time(std::time_t moment) {
  std::tm out{};
#if defined(_WIN32)
  // The Windows calls report failure as a nonzero error code, not a null pointer.
  if (::localtime_s(&out, &moment) != 0) return std::tm{};
#else
  if (::localtime_r(&moment, &out) == nullptr) return std::tm{};
#endif
  return out;
}

std::tm utc_time(std::time_t moment) {
  std::tm out{};
#if defined(_WIN32)
  if (::gmtime_s(&out, &moment) != 0) return std::tm{};
#else
  if (::gmtime_r(&moment, &out) == nullptr) return std::tm{};
#endif
  return out;
}

}  // namespace support
