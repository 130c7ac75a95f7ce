/*
 * Computes the power spectrum of one real frame with kissfft's real transform, through a Plan that
 * holds the transform configuration and a reused buffer of size/2 + 1 complex bins.
 */
#include "inference/onnx/frame_power.h"

#include <kiss_fftr.h>

#include <stdexcept>

namespace inference::onnx {

struct PowerSpectrum::Plan {
  kiss_fftr_cfg config = nullptr;
  std::vector<kiss_fft_cpx> bins;
  ~Plan() { kiss_fftr_free(config); }
};

PowerSpectrum::PowerSpectrum(int size) : size_(size), plan_(std::make_unique<Plan>()) {
  // kissfft's real transform works only on an even number of samples.
  if (size <= 0 || size % 2 != 0) throw std::invalid_argument("the transform size must be even and positive");
  plan_->config = kiss_fftr_alloc(size, 0, nullptr, nullptr);
  // kiss_fftr_alloc returns null when it cannot allocate.
  if (!plan_->config) throw std::bad_alloc();
  plan_->bins.resize(size / 2 + 1);
}

PowerSpectrum::~PowerSpectrum() = default;

void PowerSpectrum::compute(const float* frame, float* power) {
  kiss_fftr(plan_->config, frame, plan_->bins.data());
  for (size_t k = 0; k < plan_->bins.size(); ++k) {
    const auto& bin = plan_->bins[k];
    power[k] = bin.r * bin.r + bin.i * bin.i;
  }
}

}  // namespace inference::onnx
