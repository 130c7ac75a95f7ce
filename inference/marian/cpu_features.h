// What this processor and the operating system let the translator's kernels use, read once with
// CPUID and XGETBV so that every compiler we build with (GCC and clang) sees the same answer. The
// program itself is built for the baseline; faster kernels are picked from these at run time.
// RIRAZOZADEZ_MARIAN_CPU (a level name below) holds the choice down to that level, so that every
// kernel this processor runs can be tested and measured: "avx2" runs AVX2 kernels alone even on a
// processor with AVX-512 VNNI or AMX. It never raises the choice above what the processor runs.
//
//   if (cpu_features().avx512) ...;                 // 512-bit registers usable (and allowed)
//   if (amx_int8_usable()) ...;                     // tiles granted to this process
//   static const auto f = widest_build(avx512_f, avx2_f, baseline_f);
//
// Thread-safe: everything is read once, on first use.
#pragma once

#include <optional>
#include <string_view>

namespace inference::marian {

struct CpuFeatures {
  bool avx2 = false, f16c = false, fma = false;
  bool avx512 =
      false;  // F, DQ, BW and VL (what the wide kernels are built for), with the registers saved by the system
  bool avx512_vnni = false, avx_vnni = false;
  bool amx_int8 = false;  // the processor has the tile instructions (the state may still be refused)
};

// The kernel levels, each allowing the ones before it: the baseline; AVX2 with FMA and F16C;
// AVX-VNNI; AVX-512; AVX-512 VNNI; AMX-INT8.
enum class CpuLevel { baseline, avx2, avx_vnni, avx512, avx512_vnni, amx };
inline constexpr CpuLevel CPU_LEVELS[] = {CpuLevel::baseline, CpuLevel::avx2,        CpuLevel::avx_vnni,
                                          CpuLevel::avx512,   CpuLevel::avx512_vnni, CpuLevel::amx};

// "baseline", "avx2", "avx-vnni", "avx512", "avx512-vnni", "amx".
std::string_view level_name(CpuLevel level);
std::optional<CpuLevel> parse_level(std::string_view name);

// `features` without what lies above `level`.
CpuFeatures limited_to(const CpuFeatures& features, CpuLevel level);
// True when `features` include what `level` adds (the baseline always).
bool runs_level(const CpuFeatures& features, CpuLevel level);

// What the processor and system offer, whatever the limit.
const CpuFeatures& processor_features();
// The limit RIRAZOZADEZ_MARIAN_CPU sets (nullopt when unset; a name not listed is logged and ignored).
std::optional<CpuLevel> level_limit();
// The processor's features within that limit: what the kernels are chosen from.
const CpuFeatures& cpu_features();

// True when the processor has AMX-INT8, the limit allows it and the system granted this process
// the tile state (asked for once; Linux hands it out on request only).
bool amx_int8_usable();

// The highest level the kernels use here: the best that cpu_features() runs, AMX only when the
// tile state was granted. The first call logs it ("translator kernels: amx"), as the program
// logs ggml's module, so that a log shows which code a processor ran.
CpuLevel kernel_level();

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
