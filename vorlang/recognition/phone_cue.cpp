#include "vorlang/recognition/phone_cue.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <memory>
#include <vector>

#include "vorlang/config/constants.h"

namespace vorlang::recognition {
namespace {

// The power of bins 0 .. n/2 of the real transform of all n samples (no window, no padding).
std::vector<double> power_spectrum(std::span<const int16_t> x) {
  const int n = static_cast<int>(x.size());
  std::vector<kiss_fft_cpx> bins(static_cast<size_t>(n / 2 + 1));
  if (n % 2 == 0) {
    std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, decltype(&kiss_fftr_free)> plan(
        kiss_fftr_alloc(n, 0, nullptr, nullptr), &kiss_fftr_free);
    std::vector<kiss_fft_scalar> in(x.begin(), x.end());
    kiss_fftr(plan.get(), in.data(), bins.data());
  } else {
    // The real transform wants an even length; an odd one goes through the complex transform.
    std::unique_ptr<std::remove_pointer_t<kiss_fft_cfg>, decltype(&kiss_fft_free)> plan(
        kiss_fft_alloc(n, 0, nullptr, nullptr), &kiss_fft_free);
    std::vector<kiss_fft_cpx> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) in[static_cast<size_t>(i)] = {static_cast<float>(x[static_cast<size_t>(i)]), 0.0f};
    kiss_fft(plan.get(), in.data(), out.data());
    std::copy(out.begin(), out.begin() + static_cast<long>(bins.size()), bins.begin());
  }
  std::vector<double> power(bins.size());
  for (size_t k = 0; k < bins.size(); ++k)
    power[k] = double(bins[k].r) * double(bins[k].r) + double(bins[k].i) * double(bins[k].i);
  return power;
}

size_t largest_prime_factor(size_t n) {
  size_t largest = 1;
  for (size_t p = 2; p * p <= n; ++p) {
    while (n % p == 0) {
      largest = p;
      n /= p;
    }
  }
  return n > 1 ? n : largest;
}

// The transform's cost grows with the largest prime factor of the length: a length with a
// large one is cut to the longest length below it made of 2, 3 and 5 only (less than 2 % of
// the phrase near the shortest one; the cue's limits are far coarser than that).
size_t transform_length(size_t n) {
  if (largest_prime_factor(n) <= 13) return n;
  for (size_t m = n - n % 2; m > 0; m -= 2) {
    if (largest_prime_factor(m) <= 5) return m;
  }
  return n;
}

}  // namespace

std::optional<double> hf_share(std::span<const int16_t> x48) {
  if (static_cast<double>(x48.size()) < MIC_RATE * 0.2) return std::nullopt;
  x48 = x48.first(transform_length(x48.size()));
  const auto power = power_spectrum(x48);
  const double n = static_cast<double>(x48.size());
  double high = 0.0, total = 0.0;
  for (size_t k = 0; k < power.size(); ++k) {
    const double frequency = static_cast<double>(k) * MIC_RATE / n;
    if (frequency > 8000.0) high += power[k];
    if (frequency > 100.0) total += power[k];
  }
  return high / (total + 1e-9);
}

}  // namespace vorlang::recognition
