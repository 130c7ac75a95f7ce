// The result of every synthesis: one complete mono clip.
#pragma once

#include <utility>
#include <vector>

namespace platforms {

struct Spoken {
  Spoken() = default;
  Spoken(std::vector<float> samples, int sample_rate) : samples(std::move(samples)), sample_rate(sample_rate) {}

  std::vector<float> samples;  // one channel, full scale -1.0 to 1.0
  int sample_rate = 0;         // samples per second
};

}  // namespace platforms
