#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include "support/files.h"
#include "support/log.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"
#include "support/thread.h"
#include "vorlang/app/logging.h"
#include "vorlang/app/tests/running_program.h"

namespace vorlang {
namespace {

class SetupLogging : public testing::Test {
 protected:
  void TearDown() override { support::log::reset(); }
};

TEST_F(SetupLogging, WritesLinesToTheDataFolderAndStandardError) {
  support::testing::TempDir dir;
  testing::internal::CaptureStderr();
  setup_logging(dir.path());
  support::log::info("closed");
  support::log::debug("hidden");
  std::string err = testing::internal::GetCapturedStderr();
  support::log::reset();
  std::string file = *support::read_file(dir / "rirazozadez.log");
  EXPECT_NE(file.find(" INFO closed\n"), std::string::npos);
  EXPECT_EQ(file.find("hidden"), std::string::npos);
  EXPECT_NE(err.find(" INFO closed\n"), std::string::npos);
}

TEST_F(SetupLogging, MissingDataFolderMeansStandardErrorOnly) {
  support::testing::TempDir dir;
  testing::internal::CaptureStderr();
  setup_logging(dir / "missing");
  support::log::warning("still here");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_NE(err.find(" WARNING still here\n"), std::string::npos);
}

TEST_F(SetupLogging, RotationKeepsAtMostThreeFiles) {
  support::testing::TempDir dir;
  testing::internal::CaptureStderr();
  setup_logging(dir.path());
  std::string line(10000, 'x');
  for (int i = 0; i < 350; ++i) support::log::info("%s", line);
  testing::internal::GetCapturedStderr();
  support::log::reset();
  EXPECT_TRUE(std::filesystem::exists(dir / "rirazozadez.log.1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "rirazozadez.log.2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "rirazozadez.log.3"));
  EXPECT_LT(std::filesystem::file_size(dir / "rirazozadez.log"), 1000000u);
}

TEST(CrashHooks, UncaughtErrorOnTheMainThreadIsLoggedAsCrash) {
  support::testing::TempDir dir;
  std::string log_file = (dir / "rirazozadez.log").string();
  EXPECT_DEATH(
      {
        support::set_current_thread_name("MainThread");
        setup_logging(dir.path());
        // What the runtime does with an error that leaves main uncaught.
        try {
          throw std::runtime_error("port in use");
        } catch (...) {
          std::terminate();
        }
      },
      "CRITICAL crash");
  std::string file = support::read_file(log_file).value_or("");
  EXPECT_NE(file.find("CRITICAL crash\n"), std::string::npos) << file;
  EXPECT_NE(file.find("port in use"), std::string::npos) << file;
}

TEST(CrashHooks, ErrorEscapingABackgroundThreadIsLoggedAndTheProgramGoesOn) {
  support::testing::TempDir dir;
  testing::internal::CaptureStderr();
  setup_logging(dir.path());
  support::start_thread("worker", [] { throw std::runtime_error("bad phrase"); }).join();
  support::log::info("after");
  testing::internal::GetCapturedStderr();
  support::log::reset();
  std::string file = *support::read_file(dir / "rirazozadez.log");
  EXPECT_NE(file.find("CRITICAL thread worker crashed\n"), std::string::npos) << file;
  EXPECT_NE(file.find("INFO after"), std::string::npos);
}

}  // namespace
}  // namespace vorlang

namespace vorlang {
namespace {

TEST(Program, MalformedNumberInTheEnvironmentStopsTheLoad) {
  support::testing::TempDir dir;
  support::ProcessOptions options;
  options.timeout = std::chrono::seconds(20);
  options.env["RIRAZOZADEZ_GRACE_S"] = "ten";
  options.env["DIZAVERUDIZ_OVOD"] = dir.path().string();
  support::ProcessResult result = support::run_process({RIRAZOZADEZ_PROGRAM}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "rirazozadez: could not convert string to float for RIRAZOZADEZ_GRACE_S: 'ten': set that environment "
            "variable to a number, or remove it.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "rirazozadez.log"));  // the load logs nothing
}

TEST(Program, KeepsRunningWhenItsStandardErrorPipeIsClosed) {
  support::testing::TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody will ever read what the program logs to standard error
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::string data = "DIZAVERUDIZ_OVOD=" + dir.path().string();
  std::string port = std::to_string(app_testing::free_port());
  std::vector<char*> argv = {const_cast<char*>(RIRAZOZADEZ_PROGRAM), const_cast<char*>("--no-browser"),
                             const_cast<char*>("--port"), port.data(), nullptr};
  std::vector<char*> envp = {data.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, RIRAZOZADEZ_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // It logs its start (to the closed pipe too), then a termination request ends it normally.
  for (int i = 0; i < 2000 && support::read_file(dir / "rirazozadez.log").value_or("").find("INFO ready:") ==
                                  std::string::npos;
       ++i) {
    ::usleep(10000);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // It carried on past its first line: the log file holds it.
  EXPECT_NE(support::read_file(dir / "rirazozadez.log").value_or("").find(" INFO "), std::string::npos);
}

}  // namespace
}  // namespace vorlang
