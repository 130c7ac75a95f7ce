#include "support/http/constant_time.h"

namespace support::http {

bool equal_constant_time(std::string_view a, std::string_view b) {
  // Every byte of `a` is visited even after a difference; the volatile accumulator keeps the
  // compiler from turning the loop back into an early exit.
  volatile unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char other = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ other));
  }
  return diff == 0;
}

}  // namespace support::http
