// Start-up's translators take their folders, device, threads, model id and prompts from the module.
#include "vorlang/translation/translator_setup.h"

#include <gtest/gtest.h>

#include <map>

#include "support/testing/temp_dir.h"
#include "vorlang/config/module.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;

TEST(TranslatorSetup, TheModuleDecides) {
  support::testing::TempDir dir;
  // The settings the module reads: the device, the Claude model id and the data folder.
  const std::map<std::string, std::string> vars{{"RIRAZOZADEZ_MT_DEVICE", "cpu"},
                                                {"RIRAZOZADEZ_CLAUDE_MODEL", "claude-test-1"},
                                                {"DIZAVERUDIZ_OVOD", (dir / "data").string()}};
  LoadOptions load;
  load.here = dir.path();
  load.env = [&](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  load.platform.data_dir = [&](const fs::path&) { return dir / "data"; };
  // With 12 CPUs the module settles on 4 translation threads, as checked below.
  load.cpu_count = 12;
  install_module_for_testing(build_module(load));
  // A pair folder in the program's own "models" folder is used; en-fr has none, so it falls to the
  // user models folder.
  fs::create_directories(dir / "models" / "es-en");

  const LocalMTOptions local = local_mt_options();
  EXPECT_EQ(local.mt_device, "cpu");
  EXPECT_EQ(local.cpu_threads, 4);
  EXPECT_EQ(local.folder("es-en"), fs::weakly_canonical(dir.path()) / "models" / "es-en");
  EXPECT_EQ(local.folder("en-fr"), module().USER_MODELS / "en-fr");
  EXPECT_NE(local.runtime, nullptr);
  EXPECT_NE(local.installer, nullptr);

  const ClaudeOptions claude = claude_options("sk-1");
  EXPECT_EQ(claude.key, "sk-1");
  EXPECT_EQ(claude.model, "claude-test-1");
  EXPECT_EQ(claude.prompts, module().prompts);
  // claude_options sets neither timeout nor retries, so these are ClaudeOptions' own defaults.
  EXPECT_EQ(claude.timeout, std::chrono::seconds(20));
  EXPECT_EQ(claude.retries, 2);
}

}  // namespace
}  // namespace vorlang
