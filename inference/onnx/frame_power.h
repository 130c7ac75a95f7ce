// The power spectrum |X[k]|^2, k = 0 .. size/2, of real frames of one fixed even size (kissfft).
// One object per thread: the transform keeps scratch space.
#pragma once

#include <memory>
#include <vector>

namespace inference::onnx {

class PowerSpectrum {
 public:
  explicit PowerSpectrum(int size);
  ~PowerSpectrum();
  PowerSpectrum(const PowerSpectrum&) = delete;
  PowerSpectrum& operator=(const PowerSpectrum&) = delete;

  int size() const { return size_; }
  // `frame` holds size() samples; `power` receives size()/2 + 1 values.
  void compute(const float* frame, float* power);

 private:
  struct Plan;
  int size_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace inference::onnx
