// Builds the code between a pair of markers for the given instruction set, whatever the rest of
// the program is built for, with GCC's and clang's own pragmas. The kernels that use it are only
// called after the processor has been checked.
//
//   #include <immintrin.h>  // standard headers first: they stay built for the baseline
//   PACKED_Q8_TARGET_BEGIN("avx2,avxvnni,f16c,fma")
//   ... kernels ...
//   PACKED_Q8_TARGET_END()
#pragma once

#define PACKED_Q8_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define PACKED_Q8_TARGET_BEGIN(features) \
  PACKED_Q8_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define PACKED_Q8_TARGET_END() PACKED_Q8_PRAGMA(clang attribute pop)
#else
#define PACKED_Q8_TARGET_BEGIN(features) PACKED_Q8_PRAGMA(GCC push_options) PACKED_Q8_PRAGMA(GCC target(features))
#define PACKED_Q8_TARGET_END() PACKED_Q8_PRAGMA(GCC pop_options)
#endif
