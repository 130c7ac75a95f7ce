#include "sonatel/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "sonatel/tests/download_fixture.h"
#include "support/process.h"

namespace sonatel {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

const fs::path MODELS = VORLANG_SONATEL_TEST_MODELS;

// The command run as a program from a copy beside its own models folder.
class CommandProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy_file(SONATEL_COMMAND, program_); }
  support::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), program_.string());
    return support::run_process(args, {.env = {{"DIZAVERUDIZ_OVOD", std::nullopt}}});
  }
  fs::path voice_folder() const { return here_ / "models/voices/uk"; }

  support::testing::TempDir here_;
  fs::path program_ = here_ / "sonatel";
};

// A run with nothing to do explains the command instead of printing nothing.
TEST_F(CommandProcessTest, WithoutOptionsSaysWhatItDoes) {
  auto result = run({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.out, HasSubstr("usage: sonatel"));
  EXPECT_THAT(result.out, HasSubstr("Downloads the neural voice of a language"));
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(here_ / "models"));
}

TEST_F(CommandProcessTest, EveryOptionHasAHelpLine) {
  auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* line : {"  --fetch LANG         download", "  --pin LANG           print",
                           "  --say LANG TEXT WAV  speak", "  --speaker SPEAKER    the speaker"}) {
    EXPECT_THAT(help.out, HasSubstr(line));
  }
}

TEST_F(CommandProcessTest, AnswersUsageErrorsWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : {Case{{"--bogus"}, "unrecognized arguments: --bogus"},
                        Case{{"--speaker", "two"}, "invalid int value: 'two'"},
                        Case{{"--say", "uk", "текст"}, "argument --say: expected 3 arguments"},
                        Case{{"--fetch"}, "argument --fetch: expected one argument"}}) {
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 2) << c.message;
    EXPECT_THAT(result.err, HasSubstr("usage: sonatel"));
    EXPECT_THAT(result.err, HasSubstr(c.message));
  }
  auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("--say LANG TEXT WAV"));
}

TEST_F(CommandProcessTest, SpeaksATextIntoAWavFile) {
  testing::write_voice(voice_folder(), testing::small_config(), MODELS / "voice.onnx");
  auto result = run({"--say", "uk", "Аб, 5 ба", (here_ / "out.wav").string(), "--speaker", "1"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, ContainsRegex(R"(^0\.00 s of speech in [0-9]+\.[0-9][0-9] s: )"));
  EXPECT_THAT(result.out, ::testing::EndsWith(" s: аб, п'ять ба\n"));
  EXPECT_EQ(fs::file_size(here_ / "out.wav"), 44u + 2 * 15);  // one sentence of 15 ids
}

TEST_F(CommandProcessTest, FailsWithStatusOneAndTheReason) {
  auto missing = run({"--say", "uk", "аб", (here_ / "out.wav").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("the Ukrainian voice in " + voice_folder().string() + " is incomplete"));
  EXPECT_FALSE(fs::exists(here_ / "out.wav"));

  auto unknown = run({"--fetch", "en"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "sonatel: --fetch en failed: there is no voice for the language 'en'. Voices: uk.\n");

  // This build has no digests to check a download with; the reason is told once, as a sentence.
  auto unpinned = run({"--fetch", "uk"});
  EXPECT_EQ(unpinned.exit_code, 1);
  EXPECT_EQ(unpinned.err, "sonatel: --fetch uk failed: " + testing::MODEL_NAME +
                              " has no pinned digest, so it can't be checked; it is not downloaded\n");
}

TEST_F(CommandProcessTest, FetchOfAVoiceOnDiskOnlySaysItIsReady) {
  testing::write_voice(voice_folder(), testing::small_config());
  auto result = run({"--fetch", "uk", "--pin", ""});  // an empty value counts as not given
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "the Ukrainian voice: ready in " + voice_folder().string() + "\n");
}

// The same steps in the process, against the local HTTPS server.
class CommandTest : public ::testing::Test, protected testing::DownloadFixture {
 protected:
  CommandTest() : DownloadFixture(support::read_file(MODELS / "voice.onnx").value()) {}
};

TEST_F(CommandTest, PinsFetchesAndSpeaksInThatOrderWhateverTheOptionOrder) {
  auto m = module(load_onnx_voice);
  std::ostringstream out, err;
  int status = run_command({"--say", "uk", "Аб", (here_ / "out.wav").string(), "--pin", "uk", "--fetch", "uk"}, *m,
                           out, err);
  ASSERT_EQ(status, 0) << err.str();
  std::vector<std::string> lines;
  std::istringstream text(out.str());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << out.str();
  const auto& files = voices_["uk"].files;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i], "('" + files[i].name + "', '" + m->catalogue().url(files[i]) + "', " +
                            std::to_string(files[i].bytes) + ", '" + files[i].sha256 + "'),");
  }
  EXPECT_EQ(lines[3], "the Ukrainian voice: ready in " + user_folder().string());
  EXPECT_THAT(lines[4], ContainsRegex("^0\\.00 s of speech in [0-9.]+ s: аб$"));
  EXPECT_TRUE(fs::exists(here_ / "out.wav"));
}

TEST_F(CommandTest, PinPrintsWhatTheHubSends) {
  support::write_file_atomic(site_ / "hub/uk/MODEL_CARD", "another card");
  auto m = module();
  std::ostringstream out;
  pin(*m, "uk", out);
  EXPECT_THAT(out.str(), HasSubstr("'MODEL_CARD', '" + server_.url("/hub/uk/MODEL_CARD") + "', 12, '"));
  EXPECT_THAT(out.str(), ::testing::Not(HasSubstr(voices_["uk"].files[2].sha256)));
}

}  // namespace
}  // namespace sonatel
