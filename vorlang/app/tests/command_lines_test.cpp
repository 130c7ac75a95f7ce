// The four programs read their command lines alike: the help where it is reached (status 0), an
// unknown argument or a bad value a usage error (status 2), both before the data folder is
// looked at; only a good command line meets the data folder's refusal (status 1).
#include <gtest/gtest.h>

#include <filesystem>

#include "platforms/platform.h"
#include "vorlang/app/tests/running_program.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using app_testing::RunningProgram;

// The three outcomes a row can expect, each checked by its own case in the switch below: help
// exits 0, a usage error exits 2 and a refusal exits 1.
enum class Answer { help, usage_error, refusal };

// One program start and what it must yield. All rows run in one test, and SCOPED_TRACE names the
// row that failed.
struct Row {
  const char* program;
  fs::path path;
  std::vector<std::string> args;
  bool tilde_data_folder;  // DIZAVERUDIZ_OVOD="~/rz", which every program refuses
  Answer answer;
  std::string said;  // the usage error's message, a text the help holds, or a refusal other than the ~ data folder's
};

// Puts a space before each argument, so {"--port", "abc"} gives " --port abc" to follow the
// program name in the trace. An empty list gives "".
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += " " + arg;
  return text;
}

TEST(CommandLines, HelpAndUsageErrorsComeBeforeTheDataFolder) {
  const fs::path rirazozadez = RIRAZOZADEZ_PROGRAM, fetchery = FETCHERY_PROGRAM, talvero = TALVERO_PROGRAM;
  // Each row appends the quoted bad value, such as "'65535'", to match the tail of the message.
  const std::string port_error = "argument --port: not a port from 0 to 65534 (the phone view takes the next one): ";
  // The rows pin down the order of reading. A value that fails to parse before --help is reached
  // is a usage error. --help reached first, or an unknown argument followed by -h, gives the help.
  std::vector<Row> rows = {
      {"rirazozadez", rirazozadez, {"--help"}, false, Answer::help, ""},
      {"rirazozadez", rirazozadez, {"--bogus", "-h"}, false, Answer::help, ""},
      {"rirazozadez", rirazozadez, {"--help", "--port", "abc"}, false, Answer::help, ""},
      {"rirazozadez", rirazozadez, {"--port", "abc", "--help"}, false, Answer::usage_error,
       "argument --port: invalid int value: 'abc'"},
      {"rirazozadez", rirazozadez, {"--port", "65535"}, false, Answer::usage_error, port_error + "'65535'"},
      {"rirazozadez", rirazozadez, {"--port=-1"}, false, Answer::usage_error, port_error + "'-1'"},
      {"rirazozadez", rirazozadez, {"--help"}, true, Answer::help, ""},
      {"rirazozadez", rirazozadez, {"--bogus"}, true, Answer::usage_error, "unrecognized arguments: --bogus"},
      {"rirazozadez", rirazozadez, {"--port", "65535"}, true, Answer::usage_error, port_error + "'65535'"},
      {"rirazozadez", rirazozadez, {"--no-browser"}, true, Answer::refusal, ""},
      {"rirazozadez", rirazozadez, {"--out=~/rec", "--no-browser"}, false, Answer::refusal,
       "--out is \"~/rec\": a \"~\" there is not your home folder (no shell expanded it), and the recordings would go "
       "to a folder named \"~\" in the current folder. Write the whole path instead, such as /home/u/rec."},
      {"fetchery", fetchery, {"--help"}, false, Answer::help, ""},
      {"fetchery", fetchery, {"--bogus", "-h"}, false, Answer::help, ""},
      {"fetchery", fetchery, {"--whisper=yes"}, false, Answer::usage_error,
       "argument --whisper: ignored explicit argument 'yes'"},
      {"fetchery", fetchery, {"--help"}, true, Answer::help, ""},
      {"fetchery", fetchery, {"--bogus"}, true, Answer::usage_error, "unrecognized arguments: --bogus"},
      {"fetchery", fetchery, {"--parakeet"}, true, Answer::refusal, ""},
      // The launcher's help says what this build does: it has no shipped speech models to link.
      {"Talvero", talvero, {"--help"}, false, Answer::help, "No speech model ships with this build"},
      {"Talvero", talvero, {"--port", "abc", "-h"}, false, Answer::help, ""},
      {"Talvero", talvero, {"--help"}, true, Answer::help, ""},
      // What the launcher does not know goes to the program, which it starts only after the data
      // folder passed.
      {"Talvero", talvero, {"--bogus"}, true, Answer::refusal, ""},
  };
#if defined(SONATEL_PROGRAM)
  // These rows exist only when the build defines SONATEL_PROGRAM; otherwise three programs are
  // covered.
  const fs::path sonatel = SONATEL_PROGRAM;
  const std::vector<Row> sonatel_rows = {
      {"sonatel", sonatel, {"--help", "--bogus"}, false, Answer::help, ""},
      {"sonatel", sonatel, {"--bogus", "-h"}, false, Answer::help, ""},
      {"sonatel", sonatel, {"--help", "--speaker", "x"}, false, Answer::help, ""},
      {"sonatel", sonatel, {"extra", "--help"}, false, Answer::help, ""},
      {"sonatel", sonatel, {"--speaker", "x", "--help"}, false, Answer::usage_error,
       "argument --speaker: invalid int value: 'x'"},
      {"sonatel", sonatel, {"--say", "uk", "text", "--help"}, false, Answer::usage_error,
       "argument --say: expected 3 arguments"},
      {"sonatel", sonatel, {"--help"}, true, Answer::help, ""},
      {"sonatel", sonatel, {"--bogus"}, true, Answer::usage_error, "unrecognized arguments: --bogus"},
      {"sonatel", sonatel, {"--say", "uk", "text", "out.wav"}, true, Answer::refusal, ""},
  };
  // The sonatel rows are appended so that they run through the same loop and checks as the rest.
  rows.insert(rows.end(), sonatel_rows.begin(), sonatel_rows.end());
#endif
  for (const Row& row : rows) {
    // For example, "rirazozadez --port 65535 with a ~ data folder".
    SCOPED_TRACE(std::string(row.program) + joined(row.args) + (row.tilde_data_folder ? " with a ~ data folder" : ""));
    std::vector<std::pair<std::string, std::string>> env;
    // The value is the literal "~/rz", as if no shell had expanded it.
    if (row.tilde_data_folder) env = {{"DIZAVERUDIZ_OVOD", "~/rz"}};
    // HOME is fixed so that the refusal built in the refusal case from "/home/u" matches what the
    // program prints. Refusal rows without a ~ data folder, such as the --out row, get it too.
    if (row.tilde_data_folder || row.answer == Answer::refusal) env.emplace_back("HOME", "/home/u");
    RunningProgram program(row.path, row.args, {}, -1, env);
    // Every help text and every usage error must begin with this line.
    const std::string usage = "usage: " + std::string(row.program) + " [-h]";
    switch (row.answer) {
      case Answer::help:
        EXPECT_EQ(program.wait(), 0);
        // rfind(usage, 0) returns 0 only when the output starts with usage.
        EXPECT_EQ(program.out().rfind(usage, 0), 0u) << program.out();
        EXPECT_NE(program.out().find("\n  -h, --help "), std::string::npos) << program.out();
        // find of an empty said returns 0, so rows with "" check only the usage and -h lines.
        EXPECT_NE(program.out().find(row.said), std::string::npos) << program.out();
        EXPECT_EQ(program.err(), "");
        break;
      case Answer::usage_error:
        EXPECT_EQ(program.wait(), 2);
        EXPECT_EQ(program.out(), "");
        EXPECT_EQ(program.err().rfind(usage, 0), 0u) << program.err();
        // The error line must come last, after the usage text, in the form "<program>: error:
        // <said>".
        EXPECT_TRUE(program.err().ends_with("\n" + std::string(row.program) + ": error: " + row.said + "\n"))
            << program.err();
        break;
      case Answer::refusal: {
        // An empty said stands for the refusal of the ~ data folder; otherwise said holds the
        // whole refusal, as in the --out "~/rec" row.
        const std::string refusal = row.said.empty() ? platforms::data_dir_refusal("~/rz", "/home/u") : row.said;
        EXPECT_EQ(program.wait(), 1);
        // stderr must hold nothing but the refusal, prefixed with the program's name.
        EXPECT_EQ(program.err(), std::string(row.program) + ": " + refusal + "\n");
        break;
      }
    }
    // Checked after every row: no program made a folder literally named "~" in the current folder,
    // which taking "~/rz" or "~/rec" as a relative path would do.
    EXPECT_FALSE(fs::exists("~"));
  }
}

}  // namespace
}  // namespace vorlang
