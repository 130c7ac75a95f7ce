#include "inference/onnx/nemo_features.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "inference/onnx/mel_banks.h"
#include "inference/onnx/frame_power.h"

namespace inference::onnx {
namespace {

constexpr float LOG_GUARD = 5.9604644775390625e-8f;  // 2^-24, added before the log
constexpr double DEVIATION_GUARD = 1e-5;           // added to the deviation before dividing

void normalize(Features& f, FeatureNormalization normalization) {
  if (normalization == FeatureNormalization::None || f.frames == 0) return;
  const size_t frames = f.frames;
  auto scale = [&](int bin_begin, int bin_end) {
    double sum = 0.0;
    for (size_t t = 0; t < frames; ++t)
      for (int b = bin_begin; b < bin_end; ++b) sum += f.values[t * f.bins + b];
    const double count = static_cast<double>(frames) * (bin_end - bin_begin);
    const double mean = sum / count;
    double squares = 0.0;
    for (size_t t = 0; t < frames; ++t)
      for (int b = bin_begin; b < bin_end; ++b) {
        const double d = f.values[t * f.bins + b] - mean;
        squares += d * d;
      }
    // The unbiased deviation; a single value has none.
    const double deviation = count > 1 ? std::sqrt(squares / (count - 1)) : 0.0;
    const double factor = 1.0 / (deviation + DEVIATION_GUARD);
    for (size_t t = 0; t < frames; ++t)
      for (int b = bin_begin; b < bin_end; ++b) {
        float& v = f.values[t * f.bins + b];
        v = static_cast<float>((v - mean) * factor);
      }
  };
  if (normalization == FeatureNormalization::AllFeatures) {
    scale(0, f.bins);
  } else {
    for (int b = 0; b < f.bins; ++b) scale(b, b + 1);
  }
}

}  // namespace

FeatureNormalization feature_normalization(const std::string& name) {
  if (name.empty() || name == "NA" || name == "None" || name == "none") return FeatureNormalization::None;
  if (name == "per_feature") return FeatureNormalization::PerFeature;
  if (name == "all_features") return FeatureNormalization::AllFeatures;
  throw std::invalid_argument("unknown feature normalisation \"" + name + "\"");
}

Features nemo_features(std::span<const float> samples, const NemoFeatureOptions& options) {
  const int window_length = static_cast<int>(std::lround(options.sample_rate * options.window_ms / 1000.0));
  const int hop = static_cast<int>(std::lround(options.sample_rate * options.stride_ms / 1000.0));
  const int n_fft = options.fft_size;
  if (hop <= 0 || window_length <= 0 || window_length > n_fft || n_fft % 2 != 0) {
    throw std::invalid_argument("bad NeMo feature settings");
  }
  const int64_t n = static_cast<int64_t>(samples.size());
  // The centred transform has n/hop + 1 frames; NeMo counts only the first n/hop as valid (the
  // last one reaches past the signal) and leaves the rest out of the normalisation.
  const int64_t frames = n / hop;

  // Pre-emphasis over the whole signal; the first sample stays as it is.
  std::vector<float> x(samples.begin(), samples.end());
  if (options.preemphasis != 0.0f) {
    for (int64_t i = n - 1; i > 0; --i) x[i] = samples[i] - options.preemphasis * samples[i - 1];
  }

  // A symmetric Hann window of the window length, centred in the transform.
  std::vector<float> window(n_fft, 0.0f);
  const int offset = (n_fft - window_length) / 2;
  for (int i = 0; i < window_length; ++i) {
    window[offset + i] =
        window_length == 1 ? 1.0f
                           : static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (window_length - 1)));
  }

  PowerSpectrum spectrum(n_fft);
  MelBanks banks = MelBanks::slaney(options.num_bins, n_fft, options.sample_rate, options.low_freq, options.high_freq);
  Features out;
  out.frames = static_cast<int>(frames);
  out.bins = options.num_bins;
  out.values.resize(static_cast<size_t>(frames) * options.num_bins);
  std::vector<float> frame(n_fft), power(n_fft / 2 + 1);
  for (int64_t t = 0; t < frames; ++t) {
    // Frame t is centred on sample t * hop of the signal padded with n_fft/2 zeros each side.
    const int64_t start = t * hop - n_fft / 2;
    for (int i = 0; i < n_fft; ++i) {
      const int64_t index = start + i;
      frame[i] = (index >= 0 && index < n) ? x[index] * window[i] : 0.0f;
    }
    spectrum.compute(frame.data(), power.data());
    float* row = out.values.data() + t * options.num_bins;
    banks.apply(power.data(), row);
    for (int b = 0; b < options.num_bins; ++b) row[b] = std::log(row[b] + LOG_GUARD);
  }
  normalize(out, options.normalization);
  return out;
}

}  // namespace inference::onnx
