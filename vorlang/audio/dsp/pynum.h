// Numeric helpers with the exact rounding rules the audio arithmetic relies on.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vorlang {

// Nearest integer, ties to the even one (the default floating-point rounding mode).
inline double round_half_even(double v) { return std::nearbyint(v); }

// Rounded half to even and clipped to -32768 ... 32767.
inline int16_t round_clip_int16(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(v);
  if (r >= 32767.0) return 32767;
  if (r <= -32768.0) return -32768;
  return static_cast<int16_t>(r);
}

// Truncated toward zero and kept inside the 16-bit range.
inline int16_t trunc_int16(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t >= 32767.0) return 32767;
  if (t <= -32768.0) return -32768;
  return static_cast<int16_t>(t);
}

// Modulo whose result takes the sign of the divisor (0 ... m - 1 for a positive m).
inline long long py_mod(long long a, long long m) {
  long long r = a % m;
  if (r != 0 && ((r < 0) != (m < 0))) r += m;
  return r;
}

// Floor division of two doubles as Python computes it (through fmod, not floor(a / b)).
inline double py_floordiv(double a, double b) {
  double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0.0) {
    if ((b < 0) != (mod < 0)) div -= 1.0;
  }
  double floordiv;
  if (div != 0.0) {
    floordiv = std::floor(div);
    if (div - floordiv > 0.5) floordiv += 1.0;
  } else {
    floordiv = std::copysign(0.0, a / b);
  }
  return floordiv;
}

}  // namespace vorlang
