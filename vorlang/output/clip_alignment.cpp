// Locating one spoken clip in the captured history: a cross-correlation with phase transform
// of the clip's opening against the stretch, restricted to the bands the clip has energy in,
// then a check of the whole clip against the capture from the peak on.
#include <algorithm>
#include <cmath>
#include <complex>

#include "support/log.h"
#include "vorlang/audio/dsp/constants.h"
#include "vorlang/output/own_speech.h"
#include "vorlang/output/real_fft.h"

namespace vorlang {

namespace {

// A prefix quieter than this per sample (an RMS of about 31.6) is not searched.
constexpr double ENERGY_FLOOR = 1000.0;
// Bins taken: the clip's magnitude above this share of its largest (60 dB below the peak).
constexpr double BAND_SHARE = 0.001;
constexpr double WHITENING_FLOOR = 1e-06;
constexpr double MAD_SCALE = 1.4826;
constexpr double STRONG_SPIKE = 20.0;
constexpr double MATCH_FLOOR = 1e-4;
constexpr double SURE_MATCH = 0.9;
constexpr double GAIN_TOLERANCE = 0.5;
constexpr double LOUD_BLOCK_SHARE = 0.1;

double dot(const double* a, const double* b, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// The median of `v` (the mean of the two middle values for an even count); `v` is reordered.
double median(std::vector<double>& v) {
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double upper = v[mid];
  if (v.size() % 2 == 1) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2.0;
}

// How far the correlation's peak stands out: (peak - median) over the scaled median deviation.
double peak_score(const std::vector<double>& phat, std::size_t k) {
  std::vector<double> work = phat;
  const double mid = median(work);
  for (std::size_t i = 0; i < phat.size(); ++i) work[i] = std::abs(phat[i] - mid);
  const double spread = MAD_SCALE * median(work);
  return spread > 0.0 ? (phat[k] - mid) / spread : 0.0;
}

// The share of the clip's energy that subtracting `ref` x gain from `part` leaves, in the
// best-cancelled of the loud 30 ms blocks; 1.0 when no block is loud.
double leak_estimate(const std::vector<double>& ref, const std::vector<double>& part, double gain) {
  const std::size_t B = block_samples(MIC_RATE);
  const std::size_t blocks = ref.size() / B;
  std::vector<double> mine(blocks, 0.0);
  std::vector<double> left(blocks, 0.0);
  for (std::size_t j = 0; j < blocks; ++j) {
    for (std::size_t s = j * B; s < (j + 1) * B; ++s) {
      const double own = gain * ref[s];
      mine[j] += own * own;
      left[j] += (part[s] - own) * (part[s] - own);
    }
  }
  double mean = 0.0;
  for (double m : mine) mean += m;
  if (blocks > 0) mean /= static_cast<double>(blocks);
  std::optional<double> least;
  for (std::size_t j = 0; j < blocks; ++j) {
    if (mine[j] > LOUD_BLOCK_SHARE * mean) least = std::min(least.value_or(left[j] / mine[j]), left[j] / mine[j]);
  }
  return least.value_or(1.0);
}

}  // namespace

void OwnSpeech::align(OwnClip& r, std::size_t L, int64_t lo, int64_t hi, bool final) {
  const std::vector<double> ref(r.x.begin(), r.x.begin() + static_cast<std::ptrdiff_t>(L));
  lo = std::max(lo, hist_.first());
  const std::vector<double> seg = hist_.read(lo, hi);
  const double eref = dot(ref.data(), ref.data(), L);
  const bool silent = std::all_of(seg.begin(), seg.end(), [](double v) { return v == 0.0; });
  if (seg.size() < L || eref < ENERGY_FLOOR * static_cast<double>(L) || silent) {
    if (final) r.mode = ClipMode::absent;
    return;
  }

  const std::size_t nfft = next_pow2(seg.size() + L);
  const auto rf = rfft(ref, nfft);
  auto g = rfft(seg, nfft);
  double rf_max = 0.0;
  double g_max = 0.0;
  for (std::size_t b = 0; b < g.size(); ++b) {
    g[b] *= std::conj(rf[b]);
    rf_max = std::max(rf_max, std::abs(rf[b]));
    g_max = std::max(g_max, std::abs(g[b]));
  }
  for (std::size_t b = 0; b < g.size(); ++b) {
    g[b] = std::abs(rf[b]) > BAND_SHARE * rf_max ? g[b] / (std::abs(g[b]) + WHITENING_FLOOR * g_max)
                                                  : std::complex<double>(0.0, 0.0);
  }
  std::vector<double> phat = irfft(g, nfft);
  phat.resize(seg.size() - L + 1);
  const auto k = static_cast<std::size_t>(std::max_element(phat.begin(), phat.end()) - phat.begin());
  const double spike = peak_score(phat, k);

  const std::size_t m = std::min(seg.size() - k, r.x.size());
  const double* whole = seg.data() + k;
  const std::vector<double> xs(r.x.begin(), r.x.begin() + static_cast<std::ptrdiff_t>(m));
  const double d = dot(whole, xs.data(), m);
  const double xx = dot(xs.data(), xs.data(), m);
  const double best = d / std::sqrt(std::max(dot(whole, whole, m), MATCH_FLOOR * xx) * xx);
  const double gain = d / xx;
  const bool level = gain_ && best > 0.03 && gain / *gain_ > 0.7 && gain / *gain_ < 1.3;
  const double played = static_cast<double>(lo + static_cast<int64_t>(k) - r.t) / MIC_RATE;

  if ((spike >= OWN_SPIKE && best >= OWN_FOUND) || (spike >= STRONG_SPIKE && level)) {
    r.at = lo + static_cast<int64_t>(k);
    r.gain = gain;
    r.mode = ClipMode::subtract;
    lag_ = *r.at - r.t;
    if (best >= SURE_MATCH) {
      gain_ = gain;
    } else if (gain_ && std::abs(gain / *gain_ - 1.0) < GAIN_TOLERANCE) {
      r.gain = *gain_;
    }
    const std::vector<double> part(seg.begin() + static_cast<std::ptrdiff_t>(k),
                                   seg.begin() + static_cast<std::ptrdiff_t>(k + L));
    r.leak = leak_estimate(ref, part, r.gain);
    support::log::info(
        "computer audio: a spoken translation found %.0f ms after it was played (spike %.0f, match %.2f, level "
        "%.2f, %.0f dB left); taken out",
        played * 1000.0, spike, best, r.gain, 10.0 * std::log10(std::max(r.leak, 1e-12)));
  } else if (final) {
    r.mode = ClipMode::absent;
    support::log::info("computer audio: a spoken translation isn't in it (spike %.0f, match %.2f)", spike, best);
  }
}

}  // namespace vorlang
