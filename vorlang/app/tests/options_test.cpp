/*
 * Checks parse_command_line: defaults that depend on the home folder, "--x v" and "--x=v" forms,
 * last-wins single values and repeatable --fake-mic. It also covers the left-to-right rule that
 * picks between help and a usage error, refusal of an unexpanded "~" in --out, and help text that
 * hides the --fake options. The parsed helper fails the test whenever parsing does not yield
 * Options.
 */
#include "vorlang/app/options.h"

#include <gtest/gtest.h>

namespace vorlang {
namespace {

using Args = std::vector<std::string>;

Options parsed(const Args& args) {
  auto result = parse_command_line(args, "/home/u");
  EXPECT_TRUE(std::holds_alternative<Options>(result)) << (args.empty() ? "" : args[0]);
  // Falls back to default Options so the caller's comparison still runs and reports the
  // difference.
  return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

TEST(CommandLine, DefaultsValuesFlagsAndRepeats) {
  Options defaults;
  // The default out is built from the "/home/u" home folder passed to parse_command_line.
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
  // An empty --replay value does not count as replaying.
  EXPECT_FALSE(parsed({"--replay="}).replaying());
}

// Read from left to right: the help, or the first bad value, ends the reading where it is
// reached; arguments that are no option at all are refused only at the end.
TEST(CommandLine, UsageErrorsAndHelp) {
  const std::string HELP = "(help)";
  // Cases: "--" ends option reading, so "--stay" after it is a stray. An option needing a value
  // refuses any next word starting with "-", even "-h". Ports run 0 to 65534. A bad value before
  // --help wins, while --help before a bad value wins.
  const struct {
    Args args;
    std::string outcome;  // the one-line error, or HELP
  } cases[] = {
      {{"--nope"}, "unrecognized arguments: --nope"},
      {{"call.wav", "-x", "--nope=1"}, "unrecognized arguments: call.wav -x --nope=1"},
      {{"--", "--stay"}, "unrecognized arguments: --stay"},
      {{"--device"}, "argument --device: expected one argument"},
      {{"--port", "--stay"}, "argument --port: expected one argument"},
      {{"--device", "-h"}, "argument --device: expected one argument"},
      {{"--engine", "cloud"}, "argument --engine: invalid choice: 'cloud' (choose from 'auto', 'local', 'gemini')"},
      {{"--port", "abc"}, "argument --port: invalid int value: 'abc'"},
      {{"--port", "abc", "--port", "9000"}, "argument --port: invalid int value: 'abc'"},
      {{"--port", "99999"}, "argument --port: not a port from 0 to 65534 (the phone view takes the next one): '99999'"},
      {{"--port", "-5"}, "argument --port: not a port from 0 to 65534 (the phone view takes the next one): '-5'"},
      {{"--port", "65535"}, "argument --port: not a port from 0 to 65534 (the phone view takes the next one): '65535'"},
      {{"--stay=yes"}, "argument --stay: ignored explicit argument 'yes'"},
      {{"--bogus", "--help"}, HELP},
      {{"stray", "-h"}, HELP},
      {{"--port", "1", "-h"}, HELP},
      {{"--help", "--port", "abc"}, HELP},
      {{"--port", "abc", "--help"}, "argument --port: invalid int value: 'abc'"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    const auto result = parse_command_line(c.args, "/home/u");
    if (c.outcome == HELP) {
      EXPECT_TRUE(std::holds_alternative<HelpAsked>(result));
    } else {
      // ASSERT stops this case before std::get could throw on the wrong alternative.
      ASSERT_TRUE(std::holds_alternative<UsageError>(result));
      EXPECT_EQ(std::get<UsageError>(result).message, c.outcome);
    }
  }
  EXPECT_EQ(parsed({"--port", "8000", "--port=9000"}).port, 9000);  // good values: the last wins
  // 65534 is the top, since the phone view takes port + 1 = 65535.
  EXPECT_EQ(parsed({"--port", "65534"}).port, 65534);  // the phone view gets the last port
  EXPECT_EQ(parsed({"--port", "0"}).port, 0);          // the system chooses
}

// A "~" no shell expanded would make a folder named "~" in the working folder: refused with the
// path the user most likely meant.
TEST(CommandLine, ARecordingsFolderWrittenWithATildeIsRefused) {
  // For "--out=~/rec" the pieces join to: --out is "~/rec": a "~" there is not your home folder …,
  // and then: named "~" in the current folder. Write the whole path instead, such as /home/u/rec.
  // "~ana" names another user's home, which "/home/u" cannot give, so no path is suggested. A "~"
  // that is not first, as in "rec/~", is accepted.
  const std::string said =
      "\": a \"~\" there is not your home folder (no shell expanded it), and the recordings would go to a folder "
      "named \"";
  const std::string instead = "\" in the current folder. Write the whole path instead";
  const struct {
    Args args;
    std::string refusal;
  } cases[] = {
      {{"--out=~/rec"}, "--out is \"~/rec" + said + "~" + instead + ", such as /home/u/rec."},
      {{"--out", "~"}, "--out is \"~" + said + "~" + instead + ", such as /home/u."},
      {{"--out", "~ana/rec"}, "--out is \"~ana/rec" + said + "~ana" + instead + "."},
      {{"--out", "rec/~"}, ""},
      {{"--out", "/home/u/rec"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no --out" : c.args.back());
    // Parses with command_line_parser directly, so out_folder_refusal is tested apart from
    // parse_command_line.
    const auto read = command_line_parser().parse(c.args);
    ASSERT_TRUE(std::holds_alternative<support::ParsedArguments>(read));
    // An empty refusal means the folder is accepted.
    EXPECT_EQ(out_folder_refusal(std::get<support::ParsedArguments>(read), "/home/u"), c.refusal);
  }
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
  // Neither the help nor the usage line shows the --fake options.
  EXPECT_EQ(help.find("--fake"), std::string::npos);
  EXPECT_EQ(usage_text().find("--fake"), std::string::npos);
}

}  // namespace
}  // namespace vorlang
