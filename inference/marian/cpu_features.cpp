/*
 * Reads the processor's features once with CPUID and XGETBV, and chooses the translator's kernel
 * level from them. processor_features() holds the raw answer and level_limit() holds the level
 * parsed from RIRAZOZADEZ_MARIAN_CPU. cpu_features() applies that limit with limited_to(), and
 * kernel_level() takes the highest level that runs_level() accepts. Each result is a
 * function-local static, so every call after the first returns the same value.
 */
#include "inference/marian/cpu_features.h"

#include <cpuid.h>

#include <string>

#include "platforms/processor.h"
#include "support/env.h"
#include "support/log.h"

namespace inference::marian {
namespace {

CpuFeatures read_cpu_features() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const bool osxsave = c & (1u << 27);
  // Without OSXSAVE, XGETBV cannot be used, so every feature stays false.
  if (!osxsave) return f;
  const bool fma = c & (1u << 12), f16c = c & (1u << 29);
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  // XCR0 bits 1 and 2 mean the system saves SSE and AVX state. Bits 5 to 7 add the opmask and the
  // full ZMM state.
  const bool os_avx = (xcr0_lo & 0x6u) == 0x6u;
  const bool os_avx512 = os_avx && (xcr0_lo & 0xE0u) == 0xE0u;
  // fma and f16c are only stored after this check, so without AVX state or CPUID leaf 7 the
  // function reports no features at all.
  if (!os_avx || __get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = b & (1u << 5);
  f.fma = fma;
  f.f16c = f16c;
  f.avx512 =
      os_avx512 && (b & (1u << 16)) && (b & (1u << 17)) && (b & (1u << 30)) && (b & (1u << 31));  // F, DQ, BW, VL
  f.avx512_vnni = f.avx512 && (c & (1u << 11));
  const bool amx_tile = d & (1u << 24), amx_int8 = d & (1u << 25);
  f.amx_int8 = f.avx512 && amx_tile && amx_int8;
  __cpuid_count(7, 1, a, b, c, d);
  f.avx_vnni = a & (1u << 4);
  return f;
}

}  // namespace

std::string_view level_name(CpuLevel level) {
  switch (level) {
    case CpuLevel::baseline: return "baseline";
    case CpuLevel::avx2: return "avx2";
    case CpuLevel::avx_vnni: return "avx-vnni";
    case CpuLevel::avx512: return "avx512";
    case CpuLevel::avx512_vnni: return "avx512-vnni";
    case CpuLevel::amx: return "amx";
  }
  return "";
}

std::optional<CpuLevel> parse_level(std::string_view name) {
  for (CpuLevel level : CPU_LEVELS)
    if (level_name(level) == name) return level;
  return std::nullopt;
}

// Each test compares positions in the enum. For example, avx512 clears amx_int8 and avx512_vnni
// but keeps avx512, avx_vnni and the AVX2 trio.
CpuFeatures limited_to(const CpuFeatures& features, CpuLevel level) {
  CpuFeatures f = features;
  if (level < CpuLevel::amx) f.amx_int8 = false;
  if (level < CpuLevel::avx512_vnni) f.avx512_vnni = false;
  if (level < CpuLevel::avx512) f.avx512 = false;
  if (level < CpuLevel::avx_vnni) f.avx_vnni = false;
  if (level < CpuLevel::avx2) f.avx2 = f.fma = f.f16c = false;
  return f;
}

bool runs_level(const CpuFeatures& f, CpuLevel level) {
  // Every level above the baseline needs all three of these, so AVX-512 without FMA runs only the
  // baseline.
  const bool avx2 = f.avx2 && f.fma && f.f16c;
  switch (level) {
    case CpuLevel::baseline: return true;
    case CpuLevel::avx2: return avx2;
    case CpuLevel::avx_vnni: return avx2 && f.avx_vnni;
    case CpuLevel::avx512: return avx2 && f.avx512;
    case CpuLevel::avx512_vnni: return avx2 && f.avx512_vnni;
    case CpuLevel::amx: return avx2 && f.amx_int8;
  }
  return false;
}

const CpuFeatures& processor_features() {
  static const CpuFeatures features = read_cpu_features();
  return features;
}

std::optional<CpuLevel> level_limit() {
  // An unknown name is warned about once and gives nullopt, which means no limit.
  static const std::optional<CpuLevel> limit = []() -> std::optional<CpuLevel> {
    const std::optional<std::string> name = support::env_value("RIRAZOZADEZ_MARIAN_CPU");
    if (!name || name->empty()) return std::nullopt;
    const std::optional<CpuLevel> level = parse_level(*name);
    if (!level)
      support::log::warning("RIRAZOZADEZ_MARIAN_CPU=%s is no kernel level; the translator uses its best", *name);
    return level;
  }();
  return limit;
}

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = [] {
    const std::optional<CpuLevel> limit = level_limit();
    return limit ? limited_to(processor_features(), *limit) : processor_features();
  }();
  return features;
}

bool amx_int8_usable() {
  static const bool usable =
      cpu_features().amx_int8 && cpu_features().f16c && cpu_features().fma && platforms::request_tile_state();
  return usable;
}

CpuLevel kernel_level() {
  static const CpuLevel level = [] {
    CpuLevel best = CpuLevel::baseline;
    // CPU_LEVELS goes upward and each level is tested on its own, so the last one that passes
    // wins. A processor with AVX-512 but without AVX-VNNI still reaches avx512.
    for (CpuLevel l : CPU_LEVELS)
      if (runs_level(cpu_features(), l) && (l != CpuLevel::amx || amx_int8_usable())) best = l;
    support::log::info("translator kernels: %s", std::string(level_name(best)));
    return best;
  }();
  return level;
}

}  // namespace inference::marian
