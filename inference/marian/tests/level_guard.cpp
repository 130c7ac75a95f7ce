// Linked into the test programs that run once per kernel level: under RIRAZOZADEZ_MARIAN_CPU, a
// level this processor does not run is skipped whole, since the limit would only repeat the run of
// a level below it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "inference/marian/cpu_features.h"

namespace inference::marian {
namespace {

class LevelGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::optional<CpuLevel> limit = level_limit();
    if (!limit || runs_level(processor_features(), *limit)) return;
    // This version of GoogleTest counts tests skipped here as passed; the line CTest looks for
    // makes them count as skipped there.
    std::printf("[  SKIPPED ] this processor does not run the %s kernels\n", std::string(level_name(*limit)).c_str());
    GTEST_SKIP();
  }
};

[[maybe_unused]] ::testing::Environment* const guard = ::testing::AddGlobalTestEnvironment(new LevelGuard);

}  // namespace
}  // namespace inference::marian
