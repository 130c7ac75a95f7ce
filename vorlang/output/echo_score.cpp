/*
 * Scores how much of a microphone phrase is far audio heard back. It gathers far blocks around the
 * phrase and first-differences both signals. An FFT cross-correlation then finds the alignment
 * with the best normalised score. The result is the share of loud half-second pieces whose
 * correlation at that alignment reaches ECHO_HALF.
 */
#include "vorlang/output/echo_score.h"

#include <algorithm>
#include <cmath>

#include "vorlang/audio/dsp/constants.h"
#include "vorlang/output/real_fft.h"

namespace vorlang {

namespace {

// Phrases shorter than this are not scored; far audio is taken from this long before the
// phrase to this long after it.
constexpr double SHORTEST_S = 0.3;
constexpr double BEFORE_S = 0.6;
constexpr double AFTER_S = 0.25;
constexpr double CORRELATION_FLOOR = 1e-4;
constexpr double QUIET_SHARE = 0.25;

// First difference with a leading zero, in doubles (16-bit differences would overflow).
std::vector<double> difference(std::span<const int16_t> x) {
  std::vector<double> d(x.size(), 0.0);
  for (std::size_t i = 1; i < x.size(); ++i) d[i] = static_cast<double>(x[i]) - static_cast<double>(x[i - 1]);
  return d;
}

double dot(const double* a, const double* b, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace

double heard_in(std::span<const int16_t> mic, double start, const std::vector<std::pair<double, Block>>& far) {
  // At 16000 Hz, phrases shorter than 4800 samples score 0.
  if (mic.size() < static_cast<std::size_t>(RATE * SHORTEST_S)) return 0.0;
  const double end = start + static_cast<double>(mic.size()) / RATE;
  std::vector<int16_t> joined;
  bool any = false;
  for (const auto& [t, block] : far) {
    // For example, a phrase from 10.0 s to 12.0 s takes far blocks stamped from 9.4 s to 12.25 s.
    if (t < start - BEFORE_S || t > end + AFTER_S) continue;
    any = true;
    joined.insert(joined.end(), block.begin(), block.end());
  }
  // The far audio must be longer than the phrase so that at least two alignments exist.
  if (!any || joined.size() <= mic.size()) return 0.0;

  const std::vector<double> a = difference(mic);
  const std::vector<double> b = difference(joined);
  const std::size_t L = a.size();
  const double ea = dot(a.data(), a.data(), L);
  if (ea <= 0.0) return 0.0;

  // Padding to at least b + L keeps the circular correlation from wrapping, so c[m] is the plain
  // correlation at lag m for every m below alignments.
  const std::size_t nfft = next_pow2(b.size() + L);
  auto spectrum = rfft(b, nfft);
  const auto af = rfft(a, nfft);
  for (std::size_t k = 0; k < spectrum.size(); ++k) spectrum[k] *= std::conj(af[k]);
  std::vector<double> c = irfft(spectrum, nfft);
  const std::size_t alignments = b.size() - L + 1;

  // Far energy under the phrase at each alignment, from one running sum of squares.
  std::vector<double> running(b.size() + 1, 0.0);
  // The far energy of b[m..m+L) is running[m+L] - running[m], which costs one subtraction per
  // alignment.
  for (std::size_t i = 0; i < b.size(); ++i) running[i + 1] = running[i] + b[i] * b[i];
  std::size_t k = 0;
  double best = -1.0;
  for (std::size_t m = 0; m < alignments; ++m) {
    const double e = std::max(running[m + L] - running[m], 0.0);
    // The floor keeps a near-silent far stretch from inflating the score through a tiny
    // denominator.
    const double score = std::abs(c[m]) / std::sqrt(std::max(e, CORRELATION_FLOOR * ea) * ea);
    if (score > best) {
      best = score;
      k = m;
    }
  }

  // Pieces are 8000 samples long. For example, a 1.2 s phrase gives pieces of 8000, 8000 and 3200.
  const std::size_t half = RATE / 2;
  std::vector<double> loud;
  for (std::size_t j = 0; j < L; j += half) {
    const std::size_t n = std::min(half, L - j);
    double sum = 0.0;
    for (std::size_t i = j; i < j + n; ++i) sum += static_cast<double>(mic[i]) * static_cast<double>(mic[i]);
    loud.push_back(std::sqrt(sum / static_cast<double>(n)));
  }
  const double loudest = *std::max_element(loud.begin(), loud.end());
  int compared = 0;
  int heard = 0;
  for (std::size_t p = 0; p < loud.size(); ++p) {
    const std::size_t j = p * half;
    const std::size_t n = std::min(half, L - j);
    // A piece shorter than 4000 samples, like the 3200 above, is skipped. So is one whose RMS is
    // under a quarter of the loudest piece's.
    if (n < half / 2 || loud[p] < QUIET_SHARE * loudest) continue;
    const double* x = a.data() + j;
    const double* y = b.data() + k + j;
    const double r = std::abs(dot(x, y, n)) / std::sqrt(dot(x, x, n) * dot(y, y, n) + 1e-9);
    ++compared;
    if (r >= ECHO_HALF) ++heard;
  }
  // For example, 4 pieces compared with 3 heard gives 0.75.
  return compared == 0 ? 0.0 : static_cast<double>(heard) / compared;
}

}  // namespace vorlang
