#include "inference/marian/row_best.h"

#include <ggml.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace inference::marian {
namespace {

// Four lanes: one register of the baseline processor (wider vectors there are split element by element).
typedef float Floats __attribute__((vector_size(16), aligned(4)));
typedef int32_t Ints __attribute__((vector_size(16)));
constexpr size_t LANES = 4;

[[gnu::always_inline]] inline Floats splat(float v) { return Floats{v, v, v, v}; }

[[gnu::always_inline]] inline float lanes_max(Floats v) {
  float m = v[0];
  for (size_t i = 1; i < LANES; ++i) m = std::max(m, v[i]);
  return m;
}

[[gnu::always_inline]] inline double lanes_sum(Floats v) {
  double s = 0;
  for (size_t i = 0; i < LANES; ++i) s += v[i];
  return s;
}

[[gnu::always_inline]] inline float largest(const float* x, size_t n) {
  Floats best = splat(-INFINITY);
  size_t i = 0;
  for (; i + LANES <= n; i += LANES) {
    const Floats v = *reinterpret_cast<const Floats*>(x + i);
    best = v > best ? v : best;
  }
  float m = lanes_max(best);
  for (; i < n; ++i) m = std::max(m, x[i]);
  return m;
}

// e^x for x <= 0 to within a few units in the last place (Cephes' polynomial); below -87 it gives
// about 1e-38 instead of 0, far under a sum that holds e^0.
[[gnu::always_inline]] inline Floats exp_negative(Floats x) {
  x = x < splat(-87.0f) ? splat(-87.0f) : x;
  const Floats fx = x * splat(1.44269504088896341f) + splat(0.5f);
  Ints n = __builtin_convertvector(fx, Ints);
  n += (__builtin_convertvector(n, Floats) > fx);  // truncation to floor: true lanes are -1
  const Floats whole = __builtin_convertvector(n, Floats);
  x = x - whole * splat(0.693359375f) - whole * splat(-2.12194440e-4f);
  Floats y = splat(1.9875691500e-4f);
  for (float c : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f}) y = y * x + splat(c);
  y = y * (x * x) + x + splat(1.0f);
  const Ints scale = (n + 127) << 23;
  Floats power;
  std::memcpy(&power, &scale, sizeof(power));
  return y * power;
}

// log(sum e^x) = best + log(sum e^(x - best)): the sum holds e^0, so it never underflows. Short
// runs are summed in float, the runs in double.
[[gnu::always_inline]] inline double log_sum_exp(const float* x, size_t n, float best) {
  constexpr size_t RUN = 256;
  double total = 0;
  size_t i = 0;
  while (i + LANES <= n) {
    Floats run = splat(0.0f);
    for (const size_t end = std::min(n - n % LANES, i + RUN); i < end; i += LANES)
      run += exp_negative(*reinterpret_cast<const Floats*>(x + i) - splat(best));
    total += lanes_sum(run);
  }
  for (; i < n; ++i) total += std::exp(double(x[i]) - double(best));
  return double(best) + std::log(total);
}

// The `count` largest of `values[i] + shift`, best first; ties go to the lower index. Once the
// list is full, four values at a time are checked against its last entry first: most of a row
// falls below it.
[[gnu::always_inline]] inline void best_of_row(const float* values, size_t n, float shift, size_t count,
                                               std::vector<ScoredToken>& out) {
  out.clear();
  auto worse = [](const ScoredToken& a, const ScoredToken& b) {
    return a.score > b.score || (a.score == b.score && a.token < b.token);
  };
  auto consider = [&](size_t i) {
    const float v = values[i] + shift;
    if (out.size() == count && !(v > out.back().score)) return;
    ScoredToken c{v, static_cast<int32_t>(i)};
    out.insert(std::upper_bound(out.begin(), out.end(), c, worse), c);
    if (out.size() > count) out.pop_back();
  };
  size_t i = 0;
  for (; i < n && out.size() < count; ++i) consider(i);
  for (; i + LANES <= n; i += LANES) {
    const Ints above = *reinterpret_cast<const Floats*>(values + i) + splat(shift) > splat(out.back().score);
    int64_t any[2];
    std::memcpy(any, &above, sizeof any);
    if ((any[0] | any[1]) == 0) continue;
    for (size_t k = 0; k < LANES; ++k) consider(i + k);
  }
  for (; i < n; ++i) consider(i);
}

// Each thread takes every nth row; a row's log-probabilities are x - log(sum e^x).
void best_rows(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* logits = dst->src[0];
  const auto vocab = static_cast<size_t>(logits->ne[0]);
  const auto count = static_cast<size_t>(dst->ne[0] / 2);
  std::vector<ScoredToken> best;
  best.reserve(count + 1);
  for (int64_t row = ith; row < dst->ne[1]; row += nth) {
    const auto* x = reinterpret_cast<const float*>(static_cast<const char*>(logits->data) + row * logits->nb[1]);
    const auto lse = static_cast<float>(log_sum_exp(x, vocab, largest(x, vocab)));
    best_of_row(x, vocab, -lse, count, best);
    auto* to = reinterpret_cast<float*>(static_cast<char*>(dst->data) + row * dst->nb[1]);
    for (size_t k = 0; k < count; ++k) {
      to[2 * k] = best[k].score;
      std::memcpy(&to[2 * k + 1], &best[k].token, sizeof(int32_t));
    }
  }
}

}  // namespace

ggml_tensor* best_log_probs(ggml_context* ctx, ggml_tensor* logits, size_t count) {
  ggml_tensor* args[] = {logits};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, static_cast<int64_t>(2 * count), logits->ne[1], 1, 1, args, 1, best_rows,
                        GGML_N_TASKS_MAX, nullptr);
}

void read_best(const ggml_tensor* best, std::vector<ScoredToken>& out) {
  const auto count = static_cast<size_t>(best->ne[0] / 2);
  const auto rows = static_cast<size_t>(best->ne[1]);
  out.resize(rows * count);
  for (size_t row = 0; row < rows; ++row) {
    const auto* from = reinterpret_cast<const float*>(static_cast<const char*>(best->data) + row * best->nb[1]);
    for (size_t k = 0; k < count; ++k) {
      out[row * count + k].score = from[2 * k];
      std::memcpy(&out[row * count + k].token, &from[2 * k + 1], sizeof(int32_t));
    }
  }
}

}  // namespace inference::marian
