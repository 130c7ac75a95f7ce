// The capture component bound by the module load is the one computer audio captures from.
#include <gtest/gtest.h>

#include "support/testing/temp_dir.h"
#include "vorlang/audio/computer_audio.h"
#include "vorlang/audio/loopback.h"
#include "vorlang/audio/tests/fake_loopback.h"
#include "vorlang/config/module.h"

namespace vorlang {
namespace {

// The fake is bound through the factory options, so the same object must come back from the global
// accessor and serve ComputerAudio's capture.
TEST(LoopbackComponent, BoundAtLoadReachesTheComputerAudioSource) {
  EXPECT_EQ(loopback_component(), nullptr);  // no module loaded yet
  support::testing::TempDir here;
  auto component = std::make_shared<testing::FakeLoopback>();
  LoadOptions options;
  options.here = here.path();
  // Every environment lookup answers "unset", and the data folder is the given folder unchanged,
  // so nothing outside the temporary directory steers the load.
  options.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  options.platform.data_dir = [](const std::filesystem::path& folder) { return folder; };
  options.cpu_count = 2;
  options.components.loopback = [component]() -> std::shared_ptr<Loopback> { return component; };
  install_module_for_testing(build_module(options));

  EXPECT_EQ(loopback_component(), component);
  EXPECT_TRUE(computer_offered(platforms::Platform::windows));
  EXPECT_EQ(computer_devices(platforms::Platform::windows)->default_, "Speakers");

  Rendered rendered;
  ComputerAudio source("Headphones", rendered);
  EXPECT_EQ(source.open(), 48000);
  EXPECT_EQ(component->wanted, "Headphones");
  EXPECT_EQ(source.name(), "Computer audio: Speakers");
  ASSERT_TRUE(component->feed);
  // The fake pushes 1440 float samples of 0.25 at 48000 Hz, stamped 500.0. They arrive as one
  // block of 1440 int16 samples of 8192, since 0.25 x 32768 = 8192, keeping the timestamp.
  component->feed(std::vector<float>(1440, 0.25f), 48000, 500.0);
  const auto item = source.frames()->try_get();
  ASSERT_TRUE(item);
  EXPECT_EQ(std::get<TimedBlock>(*item).block, Block(1440, 8192));
  EXPECT_DOUBLE_EQ(std::get<TimedBlock>(*item).time, 500.0);
  source.close();
  EXPECT_EQ(component->closes, 1);
}

}  // namespace
}  // namespace vorlang
