/*
 * Formats printf-style arguments into a std::string: one pass measures the length, then a second
 * writes into a string of that size.
 */
#include "support/format.h"

#include <cstdarg>
#include <cstdio>

namespace support::detail {

std::string vformat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // The measuring pass uses up its va_list, so it gets a copy and `args` stays fresh for the
  // writing pass.
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    // The extra byte lets vsnprintf place its closing null in the string's own spare slot.
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  }
  va_end(args);
  return out;
}

}  // namespace support::detail
