// The last stretch of a captured stream, addressed by stream position: a fixed ring that the
// own-speech filter appends each block to and reads search windows from.
//
//   SampleHistory hist(192000);
//   hist.append(block);                      // positions move on by block.size()
//   std::vector<double> seg = hist.read(lo, hi);  // lo >= hist.first(), hi <= hist.end()
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorlang {

class SampleHistory {
 public:
  explicit SampleHistory(std::size_t capacity) : ring_(capacity) {}

  void append(std::span<const float> x);

  // Stream position of the oldest sample kept, and just past the newest.
  int64_t first() const { return end_ - static_cast<int64_t>(held_); }
  int64_t end() const { return end_; }

  // The samples of positions lo up to hi (clamped to what is kept), as doubles.
  std::vector<double> read(int64_t lo, int64_t hi) const;

 private:
  std::vector<float> ring_;
  std::size_t held_ = 0;
  int64_t end_ = 0;
};

}  // namespace vorlang
