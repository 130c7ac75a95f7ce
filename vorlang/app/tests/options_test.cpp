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

TEST(CommandLine, Defaults) {
  Options options = parsed({});
  EXPECT_FALSE(options.device);
  EXPECT_FALSE(options.list_devices);
  EXPECT_EQ(options.engine, "auto");
  EXPECT_EQ(options.out, "/home/u/Documents/Call Recordings");
  EXPECT_FALSE(options.no_browser);
  EXPECT_FALSE(options.stay);
  EXPECT_EQ(options.port, 8765);
  EXPECT_FALSE(options.replaying());
  EXPECT_TRUE(options.fake_mic.empty());
  EXPECT_FALSE(options.fake_speakers);
}

TEST(CommandLine, ValuesFlagsAndRepeats) {
  Options options = parsed({"--device", "2", "--device=fake:1", "--engine", "gemini", "--out=rec", "--no-browser",
                            "--stay", "--port=9000", "--replay", "call.wav", "--fake-mic", "a.wav",
                            "--fake-mic=b.wav", "--fake-speakers", "said", "--list-devices"});
  EXPECT_EQ(options.device, "fake:1");
  EXPECT_EQ(options.engine, "gemini");
  EXPECT_EQ(options.out, "rec");
  EXPECT_TRUE(options.no_browser);
  EXPECT_TRUE(options.stay);
  EXPECT_EQ(options.port, 9000);
  EXPECT_TRUE(options.replaying());
  EXPECT_EQ(options.fake_mic, (Args{"a.wav", "b.wav"}));
  EXPECT_EQ(options.fake_speakers, "said");
  EXPECT_TRUE(options.list_devices);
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
