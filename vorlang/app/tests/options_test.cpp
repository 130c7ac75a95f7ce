#include "vorlang/app/options.h"

#include <gtest/gtest.h>

namespace vorlang {
namespace {

using Args = std::vector<std::string>;

Options parsed(const Args& args) {
  auto result = parse_command_line(args, "/home/u");
  EXPECT_TRUE(std::holds_alternative<Options>(result)) << (args.empty() ? "" : args[0]);
  return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

TEST(CommandLine, DefaultsValuesFlagsAndRepeats) {
  Options defaults;
  defaults.out = "/home/u/Documents/Call Recordings";
  EXPECT_EQ(defaults.engine, "auto");
  EXPECT_EQ(defaults.port, 8765);
  EXPECT_EQ(parsed({}), defaults);

  Options expected = defaults;
  expected.device = "fake:1";  // the last one wins
  expected.list_devices = true;
  expected.engine = "gemini";
  expected.out = "rec";
  expected.no_browser = true;
  expected.stay = true;
  expected.port = 9000;
  expected.replay = "call.wav";
  expected.fake_mic = {"a.wav", "b.wav"};  // every one, in order
  expected.fake_speakers = "said";
  EXPECT_EQ(parsed({"--device", "2", "--device=fake:1", "--engine", "gemini", "--out=rec", "--no-browser", "--stay",
                    "--port=9000", "--replay", "call.wav", "--fake-mic", "a.wav", "--fake-mic=b.wav",
                    "--fake-speakers", "said", "--list-devices"}),
            expected);
  EXPECT_TRUE(expected.replaying());
  EXPECT_FALSE(parsed({"--replay="}).replaying());
}

TEST(CommandLine, UsageErrors) {
  const Args cases[] = {
      {"--nope"},        {"call.wav"},         {"--device"},       {"--engine", "cloud"}, {"--port", "abc"},
      {"--port", "99999"}, {"--stay=yes"},     {"--port", "--stay"}, {"-x"},
  };
  for (const auto& args : cases) {
    auto result = parse_command_line(args, "/home/u");
    ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << args[0];
    EXPECT_FALSE(std::get<UsageError>(result).message.empty());
  }
  EXPECT_TRUE(std::holds_alternative<HelpAsked>(parse_command_line({"--port", "1", "-h"}, "/")));
  EXPECT_TRUE(std::holds_alternative<HelpAsked>(parse_command_line({"--help"}, "/")));
}

TEST(CommandLine, HelpShowsTheVisibleOptionsOnly) {
  std::string help = help_text();
  for (const char* shown : {"--device", "--list-devices", "--engine", "--out", "--no-browser", "--stay", "--port",
                            "--replay", "don't exit when the page closes",
                            "input device index or name (default: Settings, else the system mic)",
                            "what hears: Whisper on this PC (default), or Gemini", "where call recordings + transcripts go",
                            "run a recording through instead of the mic; writes a new transcript"}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  }
  EXPECT_EQ(help.find("--fake"), std::string::npos);
  EXPECT_EQ(usage_text().find("--fake"), std::string::npos);
}

}  // namespace
}  // namespace vorlang
