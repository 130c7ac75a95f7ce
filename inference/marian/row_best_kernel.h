// The body of the best-token pass over one row of logits, shared by the builds for each
// instruction set (row_best_avx512.cpp, row_best_avx2.cpp, row_best.cpp): included inside a file's
// target region after lanes.h, so it has internal linkage there.
//
//   best_of_logits<simd::Lanes<16>>(logits, vocab, 8, best);   // best log-probabilities, best first
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "inference/marian/lanes.h"
#include "inference/marian/row_best.h"

namespace inference::marian::simd {

using BestOfLogits = void (*)(const float* x, size_t n, size_t count, std::vector<ScoredToken>& out);
using ScanLogits = void (*)(const float* x, size_t n, int32_t first_token, size_t count, RowScan& scan);

// The builds for processors with AVX-512 and with AVX2 and FMA (call only on those).
BestOfLogits avx512_best_of_logits();
BestOfLogits avx2_best_of_logits();
ScanLogits avx512_scan_logits();
ScanLogits avx2_scan_logits();

namespace {

template <class L>
[[gnu::always_inline]] inline float largest(const float* x, size_t n) {
  using F = typename L::F;
  F best = L::splat(-INFINITY);
  size_t i = 0;
  for (; i + L::n <= n; i += L::n) {
    const F v = L::load(x + i);
    best = v > best ? v : best;
  }
  float m = L::max(best);
  for (; i < n; ++i) m = std::max(m, x[i]);
  return m;
}

// sum e^(x - best), for best at least the largest x. Short runs are summed in float, the runs in
// double.
template <class L>
[[gnu::always_inline]] inline double sum_exp(const float* x, size_t n, float best) {
  constexpr size_t RUN = 256;
  double total = 0;
  size_t i = 0;
  while (i + L::n <= n) {
    typename L::F run = L::splat(0.0f);
    for (const size_t end = std::min(n - n % L::n, i + RUN); i < end; i += L::n)
      run += exp_negative<L>(L::load(x + i) - L::splat(best));
    total += L::sum(run);
  }
  for (; i < n; ++i) total += std::exp(double(x[i]) - double(best));
  return total;
}

// log(sum e^x) = best + log(sum e^(x - best)): the sum holds e^0, so it never underflows.
template <class L>
[[gnu::always_inline]] inline double log_sum_exp(const float* x, size_t n, float best) {
  return double(best) + std::log(sum_exp<L>(x, n, best));
}

// Merges the `count` largest of `values[i] + shift` (tokens first_token + i) into `out`, which
// holds earlier (lower) tokens' best, best first; ties go to the lower token. Once the list is
// full, a register of values at a time is checked against its last entry first: most of a row
// falls below it.
template <class L>
[[gnu::always_inline]] inline void keep_best(const float* values, size_t n, float shift, int32_t first_token, size_t count,
                                             std::vector<ScoredToken>& out) {
  auto worse = [](const ScoredToken& a, const ScoredToken& b) {
    return a.score > b.score || (a.score == b.score && a.token < b.token);
  };
  auto consider = [&](size_t i) {
    const float v = values[i] + shift;
    if (out.size() == count && !(v > out.back().score)) return;
    ScoredToken c{v, first_token + static_cast<int32_t>(i)};
    out.insert(std::upper_bound(out.begin(), out.end(), c, worse), c);
    if (out.size() > count) out.pop_back();
  };
  size_t i = 0;
  for (; i < n && out.size() < count; ++i) consider(i);
  for (; i + L::n <= n; i += L::n) {
    if (!L::any(L::load(values + i) + L::splat(shift) > L::splat(out.back().score))) continue;
    for (size_t k = 0; k < L::n; ++k) consider(i + k);
  }
  for (; i < n; ++i) consider(i);
}

// A row's log-probabilities are x - log(sum e^x); gives the `count` best of them.
template <class L>
void best_of_logits(const float* x, size_t n, size_t count, std::vector<ScoredToken>& out) {
  const auto lse = static_cast<float>(log_sum_exp<L>(x, n, largest<L>(x, n)));
  out.clear();
  keep_best<L>(x, n, -lse, 0, count, out);
}

template <class L>
void scan_logits(const float* x, size_t n, int32_t first_token, size_t count, RowScan& scan) {
  const float top = largest<L>(x, n);
  if (top > scan.top) {
    scan.sum = scan.top == -INFINITY ? 0.0 : scan.sum * std::exp(double(scan.top) - double(top));
    scan.top = top;
  }
  if (scan.top != -INFINITY) scan.sum += sum_exp<L>(x, n, scan.top);
  keep_best<L>(x, n, 0.0f, first_token, count, scan.best);
}

}  // namespace
}  // namespace inference::marian::simd
