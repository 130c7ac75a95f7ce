/*
 * Limits percentage reports to one per band of ten, with unknown (-1) as a band of its own, and
 * computes truncated percentages without overflow.
 */
#include "support/progress.h"

namespace support {
namespace {
std::int64_t tens(std::int64_t pct) { return pct < 0 ? -1 : pct / 10; }
}  // namespace

bool TensThrottle::next(std::int64_t pct) {
  if (tens(pct) == tens(shown_)) return false;
  shown_ = pct;
  return true;
}

std::int64_t whole_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return -1;
  return static_cast<std::int64_t>(static_cast<unsigned __int128>(done) * 100 / total);
}

}  // namespace support
