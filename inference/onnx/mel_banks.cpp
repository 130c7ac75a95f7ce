/*
 * Builds triangular mel filter banks on the Kaldi or the Slaney mel scale and applies them to one
 * power spectrum at a time. Each factory spaces band edges evenly in mel and weights every
 * spectrum bin by where it falls in each triangle. It then passes the dense row to sparse(), which
 * keeps only the run from the first nonzero weight to the last, so apply() multiplies just that
 * run for each bank.
 */
#include "inference/onnx/mel_banks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace inference::onnx {
namespace {

double kaldi_mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// The Slaney scale: linear below 1 kHz, logarithmic above.
constexpr double SLANEY_STEP = 200.0 / 3.0;
constexpr double SLANEY_MIN_LOG_HZ = 1000.0;
constexpr double SLANEY_MIN_LOG_MEL = SLANEY_MIN_LOG_HZ / SLANEY_STEP;
const double SLANEY_LOG_STEP = std::log(6.4) / 27.0;

// Both branches give SLANEY_MIN_LOG_MEL at exactly 1 kHz, so the scale is continuous there;
// slaney_hz below is its inverse, branching at the same mel value.
double slaney_mel(double hz) {
  if (hz >= SLANEY_MIN_LOG_HZ) return SLANEY_MIN_LOG_MEL + std::log(hz / SLANEY_MIN_LOG_HZ) / SLANEY_LOG_STEP;
  return hz / SLANEY_STEP;
}

double slaney_hz(double mel) {
  if (mel >= SLANEY_MIN_LOG_MEL) return SLANEY_MIN_LOG_HZ * std::exp(SLANEY_LOG_STEP * (mel - SLANEY_MIN_LOG_MEL));
  return mel * SLANEY_STEP;
}

void check(int num_bins, int fft_size, float sample_rate) {
  if (num_bins <= 0 || fft_size <= 0 || sample_rate <= 0) throw std::invalid_argument("bad mel bank settings");
}

}  // namespace

// Zeros are cut only from the ends; zeros inside the run stay. For example, {0, 0, 0.3, 0.7, 0}
// gives first 2 and weights {0.3, 0.7}. A row with no nonzero weight gives an empty bank with
// first 0, which apply() sums to 0.
MelBanks::Bank MelBanks::sparse(const std::vector<float>& dense) {
  Bank bank;
  auto first = std::find_if(dense.begin(), dense.end(), [](float w) { return w != 0.0f; });
  if (first == dense.end()) return bank;
  auto last = std::find_if(dense.rbegin(), dense.rend(), [](float w) { return w != 0.0f; }).base();
  bank.first = static_cast<int>(first - dense.begin());
  bank.weights.assign(first, last);
  return bank;
}

MelBanks MelBanks::kaldi(int num_bins, int fft_size, float sample_rate, float low_freq, float high_freq) {
  check(num_bins, fft_size, sample_rate);
  const double nyquist = 0.5 * sample_rate;
  // With the defaults of a 16 kHz rate and -400, nyquist is 8000 and high is 7600 Hz.
  const double high = high_freq <= 0 ? nyquist + high_freq : high_freq;
  if (low_freq < 0 || low_freq >= high || high > nyquist) throw std::invalid_argument("bad mel bank frequencies");
  const int fft_bins = fft_size / 2;
  const double bin_width = sample_rate / fft_size;
  const double mel_low = kaldi_mel(low_freq);
  // num_bins + 1 steps make num_bins + 2 evenly spaced mel edges, so each triangle spans two steps
  // and overlaps each neighbour by one.
  const double delta = (kaldi_mel(high) - mel_low) / (num_bins + 1);
  MelBanks banks;
  for (int b = 0; b < num_bins; ++b) {
    const double left = mel_low + b * delta, center = left + delta, right = center + delta;
    std::vector<float> dense(fft_bins + 1, 0.0f);
    // k stops below fft_bins, so the Nyquist bin keeps weight 0 even though the row has fft_bins +
    // 1 entries. Bin k lies at bin_width * k Hz, which is 31.25 Hz apart for a 512-point transform
    // at 16 kHz.
    for (int k = 0; k < fft_bins; ++k) {
      const double mel = kaldi_mel(bin_width * k);
      // The strict comparisons give both edges weight 0; the weight peaks at 1 on the centre.
      if (mel > left && mel < right) {
        dense[k] = static_cast<float>(mel <= center ? (mel - left) / (center - left) : (right - mel) / (right - center));
      }
    }
    banks.banks_.push_back(sparse(dense));
  }
  return banks;
}

MelBanks MelBanks::slaney(int num_bins, int fft_size, float sample_rate, float low_freq, float high_freq) {
  check(num_bins, fft_size, sample_rate);
  // Unlike kaldi(), a high_freq of zero or less means the Nyquist frequency itself, not an offset
  // below it, and low and high are not range-checked here.
  const double high = high_freq <= 0 ? 0.5 * sample_rate : high_freq;
  const int spectrum_bins = fft_size / 2 + 1;
  std::vector<double> points(num_bins + 2);
  const double mel_low = slaney_mel(low_freq), mel_high = slaney_mel(high);
  for (int i = 0; i < num_bins + 2; ++i) points[i] = slaney_hz(mel_low + (mel_high - mel_low) * i / (num_bins + 1));
  MelBanks banks;
  for (int b = 0; b < num_bins; ++b) {
    const double lower_width = points[b + 1] - points[b], upper_width = points[b + 2] - points[b + 1];
    // Scales each triangle to unit area in Hz, so the wider bands at high frequencies get lower
    // peaks.
    const double area = 2.0 / (points[b + 2] - points[b]);
    std::vector<float> dense(spectrum_bins, 0.0f);
    for (int k = 0; k < spectrum_bins; ++k) {
      const double hz = 0.5 * sample_rate * k / (spectrum_bins - 1);
      const double rising = (hz - points[b]) / lower_width, falling = (points[b + 2] - hz) / upper_width;
      // The smaller of the rising and falling slopes traces the triangle, and clamping at zero
      // blanks every bin outside it.
      dense[k] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
    }
    banks.banks_.push_back(sparse(dense));
  }
  return banks;
}

// power must hold every bin a bank can reach, first + weights.size() values, which is the full
// spectrum the banks were built for; out needs num_bins() floats.
void MelBanks::apply(const float* power, float* out) const {
  for (size_t b = 0; b < banks_.size(); ++b) {
    const Bank& bank = banks_[b];
    const float* p = power + bank.first;
    float sum = 0.0f;
    for (size_t i = 0; i < bank.weights.size(); ++i) sum += bank.weights[i] * p[i];
    out[b] = sum;
  }
}

}  // namespace inference::onnx
