// The kernel levels: what each allows, and that the translator's choice of kernels stays within
// the level RIRAZOZADEZ_MARIAN_CPU names (this program runs once per level, see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "inference/marian/cpu_features.h"
#include "inference/marian/packed_q8.h"
#include "support/testing/log_capture.h"

namespace inference::marian {
namespace {

constexpr CpuFeatures EVERYTHING{
    .avx2 = true, .f16c = true, .fma = true, .avx512 = true, .avx512_vnni = true, .avx_vnni = true, .amx_int8 = true};

std::string features_text(const CpuFeatures& f) {
  std::string text;
  const auto add = [&](bool on, const char* name) {
    if (on) text += std::string(text.empty() ? "" : " ") + name;
  };
  add(f.avx2, "avx2");
  add(f.fma, "fma");
  add(f.f16c, "f16c");
  add(f.avx_vnni, "avx-vnni");
  add(f.avx512, "avx512");
  add(f.avx512_vnni, "avx512-vnni");
  add(f.amx_int8, "amx");
  return text;
}

TEST(CpuLevel, EachLevelAllowsItselfAndTheLevelsBelow) {
  const struct {
    CpuLevel level;
    const char* allowed;
  } cases[] = {
      {CpuLevel::baseline, ""},
      {CpuLevel::avx2, "avx2 fma f16c"},
      {CpuLevel::avx_vnni, "avx2 fma f16c avx-vnni"},
      {CpuLevel::avx512, "avx2 fma f16c avx-vnni avx512"},
      {CpuLevel::avx512_vnni, "avx2 fma f16c avx-vnni avx512 avx512-vnni"},
      {CpuLevel::amx, "avx2 fma f16c avx-vnni avx512 avx512-vnni amx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(level_name(c.level));
    EXPECT_EQ(features_text(limited_to(EVERYTHING, c.level)), c.allowed);
    EXPECT_TRUE(runs_level(EVERYTHING, c.level));
    EXPECT_EQ(parse_level(level_name(c.level)), c.level);  // names and levels go both ways
  }
}

TEST(CpuLevel, ALimitNeverAddsWhatTheProcessorLacks) {
  const CpuFeatures avx2_only{.avx2 = true, .f16c = true, .fma = true};
  for (CpuLevel level : CPU_LEVELS) {
    SCOPED_TRACE(level_name(level));
    EXPECT_EQ(features_text(limited_to(avx2_only, level)), level == CpuLevel::baseline ? "" : "avx2 fma f16c");
    EXPECT_EQ(runs_level(avx2_only, level), level <= CpuLevel::avx2);
  }
  // AVX-512 VNNI without AVX-VNNI (as on the first processors with it): the levels are a ladder,
  // so the one above runs while the one below does not.
  CpuFeatures no_avx_vnni = EVERYTHING;
  no_avx_vnni.avx_vnni = no_avx_vnni.amx_int8 = false;
  EXPECT_FALSE(runs_level(no_avx_vnni, CpuLevel::avx_vnni));
  EXPECT_TRUE(runs_level(no_avx_vnni, CpuLevel::avx512_vnni));
}

TEST(CpuLevel, UnknownNamesAreNoLevel) {
  for (const char* name : {"", "AVX2", "avx-512", "sse4", "avx2 "}) EXPECT_FALSE(parse_level(name)) << name;
}

// The level this run was given, or the processor's best one.
CpuLevel run_level() {
  if (level_limit()) return *level_limit();
  CpuLevel best = CpuLevel::baseline;
  for (CpuLevel level : CPU_LEVELS)
    if (runs_level(processor_features(), level)) best = level;
  return best;
}

const char* packed_name(std::optional<PackedKernel> kernel) {
  if (!kernel) return "none (ggml's products)";
  switch (*kernel) {
    case PackedKernel::amx_int8: return "amx-int8";
    case PackedKernel::avx512_vnni: return "avx512-vnni";
    case PackedKernel::avx_vnni: return "avx-vnni";
    case PackedKernel::avx512bw: return "avx512bw";
    case PackedKernel::avx2: return "avx2";
  }
  return "";
}

TEST(CpuLevel, TheKernelsChosenStayWithinTheLevel) {
  const CpuLevel level = run_level();
  const CpuFeatures& used = cpu_features();
  EXPECT_EQ(features_text(used), features_text(limited_to(processor_features(), level)));
  // Each packed kernel needs its level; below AVX2 ggml's own products run.
  const std::optional<PackedKernel> packed = best_packed_kernel();
  const CpuLevel packed_needs = !packed                               ? CpuLevel::baseline
                                : packed == PackedKernel::amx_int8    ? CpuLevel::amx
                                : packed == PackedKernel::avx512_vnni ? CpuLevel::avx512_vnni
                                : packed == PackedKernel::avx_vnni    ? CpuLevel::avx_vnni
                                : packed == PackedKernel::avx512bw    ? CpuLevel::avx512
                                                                      : CpuLevel::avx2;
  EXPECT_LE(packed_needs, level);
  // A level counts when it is allowed and the processor runs it.
  const auto allowed = [&](CpuLevel at) { return level >= at && runs_level(processor_features(), at); };
  EXPECT_EQ(packed.has_value(), allowed(CpuLevel::avx2));
  // The fastest packed kernel the level allows.
  const PackedKernel expected_packed = allowed(CpuLevel::amx) && amx_int8_usable() ? PackedKernel::amx_int8
                                       : allowed(CpuLevel::avx512_vnni)            ? PackedKernel::avx512_vnni
                                       : allowed(CpuLevel::avx_vnni)               ? PackedKernel::avx_vnni
                                       : allowed(CpuLevel::avx512)                 ? PackedKernel::avx512bw
                                                                                   : PackedKernel::avx2;
  if (packed) {
    EXPECT_EQ(packed_name(packed), std::string(packed_name(expected_packed)));
  }
  const std::string wide = widest_build("avx512", "avx2", "baseline");
  EXPECT_EQ(wide, allowed(CpuLevel::avx512) ? "avx512" : allowed(CpuLevel::avx2) ? "avx2" : "baseline");
  std::printf("level %s: features [%s], 8-bit products %s, attention and best-token kernels %s\n",
              std::string(level_name(level)).c_str(), features_text(used).c_str(), packed_name(packed), wide.c_str());
}

TEST(CpuLevel, TheLevelInUseIsLoggedOnce) {
  support::testing::LogCapture log;
  const CpuLevel level = kernel_level();
  // The run's level, or the best below it when the processor or system refuses it.
  CpuLevel expected = CpuLevel::baseline;
  for (CpuLevel at : CPU_LEVELS)
    if (at <= run_level() && runs_level(processor_features(), at) && (at != CpuLevel::amx || amx_int8_usable()))
      expected = at;
  EXPECT_EQ(level_name(level), level_name(expected));
  EXPECT_EQ(kernel_level(), level);
  const std::string line = "translator kernels: " + std::string(level_name(level));
  const std::string text = log.text();
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace inference::marian
