// A matrix of audio features: one row of `bins` values per frame, rows in time order.
#pragma once

#include <cstddef>
#include <vector>

namespace inference::onnx {

struct Features {
  int frames = 0;
  int bins = 0;
  std::vector<float> values;  // frames x bins, row-major

  float at(int frame, int bin) const { return values[static_cast<size_t>(frame) * bins + bin]; }
};

}  // namespace inference::onnx
