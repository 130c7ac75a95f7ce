/*
 * Checks that setup_logging writes log lines both to a rirazozadez.log file in the given data
 * folder and to standard error, that it leaves a missing folder alone, that it rotates the file,
 * and that it records crashes from the main thread and from background threads. The last two tests
 * run the built program as a child process. One checks that a malformed environment number stops
 * start-up before any log file appears. The other checks that a closed standard-error pipe does
 * not kill the program.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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
  // Runs even after a failed expectation, so a file sink opened in a temporary folder does not
  // stay open past that folder.
  void TearDown() override { support::log::reset(); }
};

TEST_F(SetupLogging, WritesLinesToTheDataFolderAndStandardError) {
  support::testing::TempDir dir;
  testing::internal::CaptureStderr();
  setup_logging(dir.path());
  support::log::info("closed");
  // The file check below shows the file sink's threshold sits above debug.
  support::log::debug("hidden");
  std::string err = testing::internal::GetCapturedStderr();
  // Reset before reading, so buffered lines reach the file before it is read.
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
  // setup_logging must not create the folder it was given; it falls back to standard error alone.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_NE(err.find(" WARNING still here\n"), std::string::npos);
}

TEST_F(SetupLogging, RotationKeepsAtMostThreeFiles) {
  support::testing::TempDir dir;
  testing::internal::CaptureStderr();
  setup_logging(dir.path());
  // 350 lines of 10000 bytes is about 3.5 MB, several times the under-1,000,000-byte size checked
  // for the live file, so the file rolls over more than twice and the checks show only .1 and .2
  // survive.
  std::string line(10000, 'x');
  for (int i = 0; i < 350; ++i) support::log::info("%s", line);
  // The output is thrown away; capturing only keeps megabytes of lines off the test console.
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
  // EXPECT_DEATH runs the block in a child process, so the thread name and logging setup are made
  // inside the process that dies, and "CRITICAL crash" must match the child's standard error.
  EXPECT_DEATH(
      {
        support::set_current_thread_name("MainThread");
        setup_logging(dir.path());
        // What the runtime does with an error that leaves main uncaught.
        try {
          throw std::runtime_error("port in use");
        } catch (...) {
          // Calling terminate inside the handler keeps the exception current, which is how "port
          // in use" can reach the log.
          std::terminate();
        }
      },
      "CRITICAL crash");
  // value_or lets a missing file fail the checks below with an empty dump instead of dereferencing
  // an empty result.
  std::string file = support::read_file(log_file).value_or("");
  EXPECT_NE(file.find("CRITICAL crash\n"), std::string::npos) << file;
  EXPECT_NE(file.find("port in use"), std::string::npos) << file;
}

TEST(CrashHooks, ErrorEscapingABackgroundThreadIsLoggedAndTheProgramGoesOn) {
  support::testing::TempDir dir;
  testing::internal::CaptureStderr();
  setup_logging(dir.path());
  // join makes the crash line land before "after"; the process living on to log "after" shows the
  // thread's exception did not end it.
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
  // Points DIZAVERUDIZ_OVOD at the temporary folder, so the final existence check looks where the
  // log file would be.
  options.env["DIZAVERUDIZ_OVOD"] = dir.path().string();
  support::ProcessResult result = support::run_process({RIRAZOZADEZ_PROGRAM}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "rirazozadez: could not convert string to float for RIRAZOZADEZ_GRACE_S: 'ten': set that environment "
            "variable to a number, or remove it.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "rirazozadez.log"));  // the load logs nothing
}

TEST(Program, KeepsRunningWhenItsStandardErrorPipeIsClosed) {
  int fds[2];
  // Closing the read end at once means any write to fds[1] finds no reader.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);  // nobody will ever read what the program logs to standard error
  app_testing::RunningProgram program(RIRAZOZADEZ_PROGRAM,
                                      {"--no-browser", "--port", std::to_string(app_testing::free_port())}, {}, fds[1]);
  ::close(fds[1]);
  ASSERT_GT(program.pid(), 0);
  // Its start line goes to the closed pipe as well as to the log file.
  ASSERT_TRUE(program.wait_for_log("INFO rirazozadez live on ")) << program.log();
  // A termination request still ends it normally: no broken-pipe signal took it down.
  program.signal(SIGTERM);
  // Exit status 0 shows the program shut down on SIGTERM rather than being killed by a write to
  // the dead pipe.
  EXPECT_EQ(program.wait(), 0) << program.log();
}

}  // namespace
}  // namespace vorlang
