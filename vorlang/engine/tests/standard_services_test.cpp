// The standard services: every seam is filled from the loaded module and the platform, and the
// environment's prefetch and forced-model values reach the engine.
#include <gtest/gtest.h>

#include <map>

#include "platforms/platform.h"
#include "support/testing/temp_dir.h"
#include "vorlang/config/module.h"
#include "vorlang/engine/standard_services.h"

namespace vorlang {
namespace {

TEST(StandardServices, FilledFromTheModule) {
  support::testing::TempDir dir;
  std::map<std::string, std::string> vars{{"RIRAZOZADEZ_PREFETCH", "0"}, {"RIRAZOZADEZ_WHISPER_MODEL", "tiny"}};
  LoadOptions load;
  load.here = dir.path();
  load.env = [&](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  load.platform.data_dir = [&](const std::filesystem::path&) { return dir / "data"; };
  load.platform.total_ram_gb = [] { return 16.0; };
  load.runtimes.whisper = true;
  load.runtimes.whisper_cached = [](const std::string& name) { return name == "base"; };
  install_module_for_testing(build_module(load));

  const EngineServices s = standard_services();
  EXPECT_FALSE(s.prefetch);
  EXPECT_EQ(s.forced_whisper_model, "tiny");
  EXPECT_EQ(s.os, platforms::NAME);
  EXPECT_EQ(s.gpu_pack_offered, platforms::GPU_PACK);
  EXPECT_TRUE(s.whisper_cached("base"));
  EXPECT_FALSE(s.whisper_cached("small"));
  EXPECT_EQ(s.models, module().MODELS);
  EXPECT_EQ(s.app_folder, dir.path().parent_path());
  const Hardware hw = s.make_hardware(CPU);
  EXPECT_EQ(hw.levels, (std::vector<std::string>{"tiny", "base", "turbo"}));  // 16 GB, no Parakeet runtime
  EXPECT_EQ(s.pick_device("", {}).name, "CPU");
  for (bool present : {bool(s.make_ear), bool(s.download_whisper), bool(s.make_speakers), bool(s.move_translator),
                       bool(s.install_model_progress), bool(s.list_gpus), bool(s.nvidia_cards), bool(s.cuda_lib_dirs),
                       bool(s.make_output), bool(s.voices)}) {
    EXPECT_TRUE(present);
  }
  EXPECT_FALSE(s.gpu_pack);  // the GPU support pack component is absent here
  auto speakers = s.make_speakers(support::Json::array({{{"where", "room"}}, {{"where", "phone"}}}));
  EXPECT_EQ(speakers->size(), 2u);
  EXPECT_FALSE(speakers->has_extractor());  // no speaker model in this folder
}

}  // namespace
}  // namespace vorlang
