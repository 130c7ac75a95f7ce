// NeMo's log mel spectrogram (its AudioToMelSpectrogramPreprocessor at inference): pre-emphasis,
// a centred short-time transform with a symmetric Hann window and zero padding, the power
// spectrum, Slaney mel banks, log with a small guard, then the normalisation the model asks for.
#pragma once

#include <span>
#include <string>

#include "inference/onnx/features.h"

namespace inference::onnx {

enum class FeatureNormalization {
  None,         // NeMo "NA" or empty
  PerFeature,   // NeMo "per_feature": each bin to zero mean and unit deviation over the frames
  AllFeatures,  // NeMo "all_features": one mean and deviation over every value
};

// Reads NeMo's name for a normalisation; throws std::invalid_argument for an unknown one.
FeatureNormalization feature_normalization(const std::string& name);

struct NemoFeatureOptions {
  float sample_rate = 16000.0f;
  int num_bins = 128;
  int fft_size = 512;
  float window_ms = 25.0f;
  float stride_ms = 10.0f;
  float preemphasis = 0.97f;
  float low_freq = 0.0f;
  float high_freq = 0.0f;  // zero: the Nyquist frequency
  FeatureNormalization normalization = FeatureNormalization::PerFeature;
};

// Samples in -1..1. There are samples/stride frames (none for less than one stride of audio).
Features nemo_features(std::span<const float> samples, const NemoFeatureOptions& options = {});

}  // namespace inference::onnx
