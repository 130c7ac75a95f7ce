#include "vorlang/output/real_fft.h"

#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

namespace vorlang {

namespace {

using cplx = std::complex<double>;

// Twiddle factors exp(-2 pi i k / n) for k below n / 2, kept per size and per thread (the
// capture threads and the audio loops transform at once).
const std::vector<cplx>& twiddles(std::size_t n) {
  thread_local std::map<std::size_t, std::vector<cplx>> cache;
  auto [it, fresh] = cache.try_emplace(n);
  if (fresh) {
    it->second.resize(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
      it->second[k] = {std::cos(angle), std::sin(angle)};
    }
  }
  return it->second;
}

// In-place iterative radix-2 transform; `inverse` conjugates the twiddles (no scaling).
void fft(std::vector<cplx>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  const std::vector<cplx>& w = twiddles(n);
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    const std::size_t stride = n / len;
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < half; ++k) {
        const cplx tw = inverse ? std::conj(w[k * stride]) : w[k * stride];
        const cplx u = a[i + k];
        const cplx v = a[i + k + half] * tw;
        a[i + k] = u + v;
        a[i + k + half] = u - v;
      }
    }
  }
}

void check_size(std::size_t n) {
  if (n < 2 || (n & (n - 1)) != 0) throw std::invalid_argument("transform length must be a power of two");
}

}  // namespace

std::size_t next_pow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The real signal is packed into n / 2 complex values (even samples real, odd imaginary),
// transformed at half length and split into the bins of the full length.
std::vector<cplx> rfft(std::span<const double> x, std::size_t n) {
  check_size(n);
  const std::size_t m = n / 2;
  std::vector<cplx> z(m);
  const std::size_t used = std::min(x.size(), n);
  for (std::size_t i = 0; i < used; ++i) {
    if (i % 2 == 0) {
      z[i / 2].real(x[i]);
    } else {
      z[i / 2].imag(x[i]);
    }
  }
  fft(z, false);
  const std::vector<cplx>& w = twiddles(n);
  std::vector<cplx> bins(m + 1);
  for (std::size_t k = 0; k <= m; ++k) {
    const cplx a = z[k % m];
    const cplx b = std::conj(z[(m - k) % m]);
    const cplx even = 0.5 * (a + b);
    const cplx odd = cplx(0.0, -0.5) * (a - b);
    const cplx tw = k < m ? w[k] : cplx(-1.0, 0.0);
    bins[k] = even + tw * odd;
  }
  return bins;
}

std::vector<double> irfft(std::span<const cplx> bins, std::size_t n) {
  check_size(n);
  const std::size_t m = n / 2;
  if (bins.size() != m + 1) throw std::invalid_argument("irfft needs n / 2 + 1 bins");
  const std::vector<cplx>& w = twiddles(n);
  // Only the real part of the first and last bins counts, as for a real signal.
  auto bin = [&](std::size_t k) { return (k == 0 || k == m) ? cplx(bins[k].real(), 0.0) : bins[k]; };
  std::vector<cplx> z(m);
  for (std::size_t k = 0; k < m; ++k) {
    const cplx a = bin(k);
    const cplx b = std::conj(bin(m - k));
    const cplx even = 0.5 * (a + b);
    const cplx odd = 0.5 * (a - b) * std::conj(w[k]);
    z[k] = even + cplx(0.0, 1.0) * odd;
  }
  fft(z, true);
  std::vector<double> out(n);
  const double scale = 1.0 / static_cast<double>(m);
  for (std::size_t i = 0; i < m; ++i) {
    out[2 * i] = z[i].real() * scale;
    out[2 * i + 1] = z[i].imag() * scale;
  }
  return out;
}

}  // namespace vorlang
