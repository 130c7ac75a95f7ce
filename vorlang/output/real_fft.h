// Real discrete Fourier transforms of power-of-two lengths in double precision, for the
// correlations of the own-speech filter and the echo score.
//
//   std::vector<std::complex<double>> spectrum = rfft(signal, 4096);  // 2049 bins
//   std::vector<double> back = irfft(spectrum, 4096);                 // 4096 samples, scaled 1/n
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace vorlang {

// The smallest power of two not below `n` (1 for 0).
std::size_t next_pow2(std::size_t n);

// The n / 2 + 1 bins of `x` zero-padded (or cut) to `n` samples; `n` a power of two, at least 2.
std::vector<std::complex<double>> rfft(std::span<const double> x, std::size_t n);

// The `n` real samples whose spectrum is the n / 2 + 1 bins `bins`, scaled by 1 / n so that
// irfft(rfft(x, n), n) gives x back.
std::vector<double> irfft(std::span<const std::complex<double>> bins, std::size_t n);

}  // namespace vorlang
