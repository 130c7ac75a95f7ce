// What this processor and the operating system let the translator's kernels use, read once with
// CPUID and XGETBV so that every compiler we build with (GCC and clang) sees the same answer. The
// program itself is built for the baseline; faster kernels are picked from these at run time.
//
//   if (cpu_features().avx512) ...;                 // 512-bit registers usable
//   if (amx_int8_usable()) ...;                     // tiles granted to this process
//   static const auto f = widest_build(avx512_f, avx2_f, baseline_f);
#pragma once

namespace inference::marian {

struct CpuFeatures {
  bool avx2 = false, f16c = false, fma = false;
  bool avx512 = false;  // F, DQ, BW and VL (what the wide kernels are built for), with the registers saved by the system
  bool avx512_vnni = false, avx_vnni = false;
  bool amx_int8 = false;  // the processor has the tile instructions (the state may still be refused)
};

const CpuFeatures& cpu_features();

// True when the processor has AMX-INT8 and the system granted this process the tile state
// (asked for once; Linux hands it out on request only).
bool amx_int8_usable();

// Of a kernel's builds, the one for the widest registers this processor runs: AVX-512 (with FMA),
// AVX2 with FMA, or the baseline.
template <class Kernel>
Kernel widest_build(Kernel avx512, Kernel avx2, Kernel baseline) {
  const CpuFeatures& cpu = cpu_features();
  if (cpu.avx512 && cpu.fma) return avx512;
  if (cpu.avx2 && cpu.fma) return avx2;
  return baseline;
}

}  // namespace inference::marian
