// A call request during start-up, while the inputs open, after every open failed, while a
// microphone is reconnecting, and with a recordings folder that cannot be made or written.
#include "vorlang/app/call_requests.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/testing/eventually.h"
#include "support/testing/temp_dir.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/live/testing/fake_host.h"

namespace vorlang {
namespace {

using live::testing::ScriptedSource;

struct InputState {
  bool opened;
  std::string problem;
};

std::vector<std::shared_ptr<Input>> inputs_in(const std::vector<InputState>& states) {
  std::vector<std::shared_ptr<Input>> inputs;
  for (const InputState& state : states) {
    auto input = std::make_shared<Input>(static_cast<int>(inputs.size()), std::make_shared<ScriptedSource>("mic", RATE),
                                         std::nullopt, std::vector<int>{0});
    input->opened = state.opened;
    input->set_problem(state.problem);
    inputs.push_back(input);
  }
  return inputs;
}

// A request waits while the inputs are opening, then starts a call when one has opened (also one
// reconnecting since), or is refused with why none can start.
TEST(CallRequests, ACallIsRefusedWithItsReasonUnlessAnInputHasOpened) {
  const std::string starting = "No call can start yet: the program is still starting. Try again in a moment.";
  const std::string opening = "No call can start yet: the microphone is still opening. Try again in a moment.";
  const std::string reconnecting = "desk stopped sending audio. Reconnecting\u2026";
  const std::string retrying = "desk unavailable (device gone). Retrying\u2026";
  struct Case {
    const char* name;
    const char* phase;
    std::vector<InputState> inputs;
    bool waits;
    std::string refusal;
  };
  const Case cases[] = {
      {"start-up: the models are loading", "starting", {}, false, starting},
      {"start-up: ready, the inputs are being made", "ready", {}, true, starting},
      {"the only input on its first open", "ready", {{false, ""}}, true, opening},
      {"one failed, one still opening", "ready", {{false, "can't open desk"}, {false, ""}}, true, opening},
      {"every open failed", "ready", {{false, "can't open desk"}, {false, "can't open room"}}, false,
       "No call can start: no microphone is open (can't open desk)."},
      {"an open input", "ready", {{true, ""}}, false, ""},
      {"one failed, one open", "ready", {{false, "can't open desk"}, {true, ""}}, false, ""},
      {"the only input reconnecting", "ready", {{true, reconnecting}}, false, ""},
      {"the only input failing to reconnect", "ready", {{true, retrying}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto inputs = inputs_in(c.inputs);
    EXPECT_EQ(inputs_opening(c.phase, inputs), c.waits);
    EXPECT_EQ(call_start_refusal(inputs), c.refusal);
  }
}

// A call asked for while the only microphone is silent and being reconnected is not refused,
// and starts as the microphone's audio comes back.
TEST(CallRequests, ACallAskedForWhileTheMicrophoneReconnectsStartsWhenItsAudioReturns) {
  support::testing::TempDir dir;
  live::testing::FakeHost host;
  host.dir = dir.path();
  live::PipelineOptions options;
  options.cfg.frame_wait_s = 0.01;
  options.cfg.mic_timeout_s = 0.05;
  options.cfg.mic_retry_s = 0.05;
  auto pipeline = std::make_shared<live::LivePipeline>(host, options);
  host.calls = &pipeline->calls();
  auto source = std::make_shared<ScriptedSource>("desk", RATE);
  auto input = std::make_shared<Input>(0, source, std::nullopt, std::vector<int>{0});
  pipeline->inputs().install({input});
  std::thread serve([&] { pipeline->loops().serve(input); });

  ASSERT_TRUE(support::testing::eventually(
      [&] { return input->problem() == "desk stopped sending audio. Reconnecting\u2026"; }, live::testing::SETTLE));
  EXPECT_EQ(call_start_refusal(pipeline->inputs().current()), "");
  pipeline->calls().request();
  source->push(Block(480, 0));
  EXPECT_TRUE(support::testing::eventually([&] { return pipeline->calls().current() != nullptr; },
                                           live::testing::SETTLE));

  input->stop.set();
  serve.join();
  pipeline->calls().end();
}

// The recordings folder is made (for the user alone) when a call will keep something in it; one
// that cannot be made, or that exists and takes no file, refuses the call with the system's
// reason, and the try leaves nothing behind.
TEST(CallRequests, ARecordingsFolderThatCannotBeMadeOrWrittenRefusesTheCall) {
  support::testing::TempDir dir;
  std::ofstream(dir / "a file") << "in the way";
  const auto refusal = [](const std::filesystem::path& folder, std::errc why) {
    return "No call can start: the recordings folder " + folder.string() + " cannot be made (" +
           std::make_error_code(why).message() + "). Start the program with --out and a folder you can write to.";
  };
  // A folder that is there says so, and that making it writable is a way out too.
  const auto takes_no_file = [](const std::filesystem::path& folder, std::errc why) {
    return "No call can start: the recordings folder " + folder.string() + " is there but takes no file (" +
           std::make_error_code(why).message() +
           "). Make it writable, or start the program with --out and a folder you can write to.";
  };
  const auto blocked = dir / "a file" / "recordings";
  // A folder even root cannot add a file to, where no mount can be made.
  const std::filesystem::path unwritable = "/proc";
  const struct {
    const char* name;
    std::filesystem::path folder;
    const char* keep;
    std::string refusal;
  } cases[] = {
      {"a new folder", dir / "calls" / "2025", "all", ""},
      {"the transcript alone needs the folder too", dir / "transcripts", "transcript", ""},
      {"a file in the way", blocked, "all", refusal(blocked, std::errc::not_a_directory)},
      {"a folder that takes no file", unwritable, "all",
       takes_no_file(unwritable, std::errc::no_such_file_or_directory)},
      {"nothing kept needs no folder", blocked, "none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recordings_folder_refusal(c.folder, prepare_recordings_folder(c.folder, c.keep)), c.refusal);
    if (c.refusal.empty() && std::string(c.keep) != "none") {
      EXPECT_TRUE(std::filesystem::is_directory(c.folder));
      EXPECT_TRUE(std::filesystem::is_empty(c.folder)) << "the try left a file";
      EXPECT_EQ(std::filesystem::status(c.folder).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_all);
    }
  }
}

}  // namespace
}  // namespace vorlang
