/*
 * Maps absolute stream positions onto a fixed ring: position p lives in slot p modulo capacity, so
 * append writes there and moves end_ on, and read clamps its range to the part still kept.
 */
#include "vorlang/output/sample_history.h"

#include <algorithm>

namespace vorlang {

void SampleHistory::append(std::span<const float> x) {
  const std::size_t cap = ring_.size();
  // Only the newest `cap` samples of a long block can stay.
  const std::size_t skip = x.size() > cap ? x.size() - cap : 0;
  for (std::size_t i = skip; i < x.size(); ++i) {
    // Writes position end_ + i; with capacity 4 and end_ 6, sample 0 lands in slot 2.
    ring_[static_cast<std::size_t>((end_ + static_cast<int64_t>(i)) % static_cast<int64_t>(cap))] = x[i];
  }
  end_ += static_cast<int64_t>(x.size());
  held_ = std::min(cap, held_ + x.size());
}

std::vector<double> SampleHistory::read(int64_t lo, int64_t hi) const {
  lo = std::max(lo, first());
  hi = std::min(hi, end_);
  if (hi <= lo) return {};
  std::vector<double> out(static_cast<std::size_t>(hi - lo));
  const auto cap = static_cast<int64_t>(ring_.size());
  for (int64_t p = lo; p < hi; ++p) out[static_cast<std::size_t>(p - lo)] = ring_[static_cast<std::size_t>(p % cap)];
  return out;
}

}  // namespace vorlang
