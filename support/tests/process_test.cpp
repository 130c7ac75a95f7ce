/*
 * Tests run_process, which starts a program from an argument list and returns a result with
 * started, out, err, exit_code and timed_out. ProcessOptions sets the input, the environment, the
 * working folder and a timeout. The tests run real system programs such as sh, echo, sleep and ls,
 * so they need a POSIX system with /proc. The cases cover both output streams, literal arguments,
 * killing on timeout, a missing program, inherited descriptors, and a child that exits before
 * reading a large input.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "support/files.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"

using namespace std::chrono_literals;
using support::run_process;

TEST(ProcessTest, CapturesOutputErrorAndExitCode) {
  auto r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_code, 3);
}

TEST(ProcessTest, ArgumentsAreNeverInterpretedByAShell) {
  // echo gets each string as one argument, so the substitution, the semicolon and the quotes come
  // back unchanged, joined by single spaces.
  auto r = run_process({"echo", "$(id); rm -rf /", "'a b'"});
  EXPECT_EQ(r.out, "$(id); rm -rf / 'a b'\n");
}

TEST(ProcessTest, TimeOutKillsTheChild) {
  auto start = std::chrono::steady_clock::now();
  support::ProcessOptions options;
  options.timeout = 200ms;
  auto r = run_process({"sleep", "600"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // killed, not waited for
}

TEST(ProcessTest, MissingProgramIsReportedNotThrown) {
  auto r = run_process({"surely-not-a-program-here"});
  EXPECT_FALSE(r.started);
}

TEST(ProcessTest, InputEnvironmentAndWorkingFolder) {
  support::testing::TempDir dir;
  support::ProcessOptions options;
  options.input = "hello";
  options.env["VORLANG_TEST_VALUE"] = "42";
  // A nullopt value removes the variable from the child's environment, so the shell sees it as
  // unset and prints the fallback.
  options.env["HOME"] = std::nullopt;
  options.working_dir = dir.path();
  // cat prints "hello" with no newline, so the echo's leading space continues that same output
  // line.
  auto r = run_process({"sh", "-c", "cat; echo \" $VORLANG_TEST_VALUE ${HOME:-unset}\"; pwd"}, options);
  EXPECT_EQ(r.out, "hello 42 unset\n" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProcessTest, ChildInheritsOnlyTheStandardDescriptors) {
  // Deliberately without close-on-exec, and numbered well above the descriptor ls opens to read
  // the folder (the lowest free one), so the two can never be confused.
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 3);
  int leaked = ::fcntl(opened, F_DUPFD, 64);
  ::close(opened);
  ASSERT_GE(leaked, 64);
  auto r = run_process({"sh", "-c", "ls /proc/self/fd"});
  ::close(leaked);
  // Matching the number between newlines keeps 64 from matching inside 164; it is never the first
  // entry, since 0, 1 and 2 come before it.
  EXPECT_EQ(r.out.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << r.out;
}

TEST(ProcessTest, ChildThatEndsWithoutReadingItsInputDoesNotEndTheCaller) {
  // EXPECT_EXIT runs the block in a child process. If writing to a pipe nobody reads raised
  // SIGPIPE and ended that process, the test would see a signal instead of exit status 0.
  EXPECT_EXIT(
      {
        support::ProcessOptions options;
        options.input = std::string(4 << 20, 'x');  // more than a pipe holds
        auto r = run_process({"sh", "-c", "exit 3"}, options);
        std::exit(r.exit_code == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
