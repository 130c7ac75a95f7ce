// Triangular mel filter banks over the bins of a power spectrum.
#pragma once

#include <vector>

namespace inference::onnx {

class MelBanks {
 public:
  // Kaldi's banks: mel = 1127 ln(1 + f/700), unit peaks, over the bins below the Nyquist bin.
  // A high_freq of zero or less counts from the Nyquist frequency down.
  static MelBanks kaldi(int num_bins, int fft_size, float sample_rate, float low_freq, float high_freq);
  // librosa's (and NeMo's) banks: the Slaney mel scale and Slaney area normalisation, over all bins.
  static MelBanks slaney(int num_bins, int fft_size, float sample_rate, float low_freq, float high_freq);

  int num_bins() const { return static_cast<int>(banks_.size()); }
  // out[b] = sum over k of weight(b, k) * power[k]
  void apply(const float* power, float* out) const;

 private:
  struct Bank {
    int first = 0;               // first spectrum bin with a weight
    std::vector<float> weights;  // weights from `first` on
  };
  static Bank sparse(const std::vector<float>& dense);
  std::vector<Bank> banks_;
};

}  // namespace inference::onnx
