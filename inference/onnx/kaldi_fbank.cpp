/*
 * Computes log mel filterbank features the way Kaldi does. Each overlapping frame has its mean
 * removed, is pre-emphasized, windowed and zero-padded to a power of two, and its power spectrum
 * is pooled by mel banks and logged. One window, transform and bank set serve every frame of the
 * call.
 */
#include "inference/onnx/kaldi_fbank.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "inference/onnx/mel_banks.h"
#include "inference/onnx/frame_power.h"

namespace inference::onnx {
namespace {

int padded_size(int length) {
  int size = 1;
  while (size < length) size *= 2;
  return size;
}

// Maps an index outside the signal back into it by reflection: -1 -> 0, n -> n - 1.
int64_t reflect(int64_t index, int64_t n) {
  while (index < 0 || index >= n) index = index < 0 ? -index - 1 : 2 * n - 1 - index;
  return index;
}

}  // namespace

Features kaldi_fbank(std::span<const float> samples, const FbankOptions& options) {
  // At 16000 Hz, 25 ms and 10 ms give length 400, shift 160 and an fft_size of 512.
  const int length = static_cast<int>(std::lround(options.sample_rate * options.frame_length_ms / 1000.0));
  const int shift = static_cast<int>(std::lround(options.sample_rate * options.frame_shift_ms / 1000.0));
  if (length <= 0 || shift <= 0) throw std::invalid_argument("bad frame settings");
  const int64_t n = static_cast<int64_t>(samples.size());
  int64_t frames = 0;
  if (options.snip_edges) {
    // 16000 samples give 1 + 15600/160 = 98 whole frames here, and (16000 + 80)/160 = 100 frames
    // in the other branch.
    frames = n < length ? 0 : 1 + (n - length) / shift;
  } else {
    frames = (n + shift / 2) / shift;
  }

  const int fft_size = padded_size(length);
  PowerSpectrum spectrum(fft_size);
  MelBanks banks = MelBanks::kaldi(options.num_bins, fft_size, options.sample_rate, options.low_freq, options.high_freq);
  std::vector<float> window(length);
  for (int i = 0; i < length; ++i) {
    // Hann window raised to the power 0.85, Kaldi's povey window.
    window[i] = static_cast<float>(std::pow(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (length - 1)), 0.85));
  }

  Features out;
  out.frames = static_cast<int>(frames);
  out.bins = options.num_bins;
  out.values.resize(static_cast<size_t>(frames) * options.num_bins);
  std::vector<float> frame(fft_size, 0.0f), power(fft_size / 2 + 1);
  const float floor = std::numeric_limits<float>::epsilon();
  for (int64_t f = 0; f < frames; ++f) {
    // Without snip_edges, frame 0 starts at 80 - 200 = -120, and its missing samples are
    // reflected: -1 reads 0, and -120 reads 119.
    const int64_t start = options.snip_edges ? f * shift : f * shift + shift / 2 - length / 2;
    for (int i = 0; i < length; ++i) {
      const int64_t index = start + i;
      frame[i] = (index >= 0 && index < n) ? samples[index] : samples[reflect(index, n)];
    }
    if (options.remove_dc_offset) {
      double sum = 0.0;
      for (int i = 0; i < length; ++i) sum += frame[i];
      const float mean = static_cast<float>(sum / length);
      for (int i = 0; i < length; ++i) frame[i] -= mean;
    }
    if (options.preemphasis != 0.0f) {
      // The loop runs backward so that each sample subtracts its unmodified predecessor; the first
      // sample uses itself.
      for (int i = length - 1; i > 0; --i) frame[i] -= options.preemphasis * frame[i - 1];
      frame[0] -= options.preemphasis * frame[0];
    }
    for (int i = 0; i < length; ++i) frame[i] *= window[i];
    std::fill(frame.begin() + length, frame.end(), 0.0f);
    spectrum.compute(frame.data(), power.data());
    float* row = out.values.data() + f * options.num_bins;
    banks.apply(power.data(), row);
    // The epsilon floor keeps an empty bank from giving log(0).
    for (int b = 0; b < options.num_bins; ++b) row[b] = std::log(std::max(row[b], floor));
  }
  return out;
}

}  // namespace inference::onnx
