/*
 * Runs restart_to_update against FakeSubject, whose call, offer and stop flag the tests set and
 * read, and FakeBundle, a temporary bundle whose launcher is a shell script. The script writes its
 * blocked signal mask, arguments, working folder and open descriptors to a report file, so the
 * tests see what the started process inherited. Refusals must leave the subject running and start
 * nothing. A successful restart must stop the subject and start a launcher with an empty signal
 * mask and no stray descriptors. A launcher that cannot execute must throw, with nothing stopped.
 */
#include "vorlang/app/update_restart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/files.h"
#include "support/testing/eventually.h"
#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

struct FakeSubject : RestartSubject {
  bool call = false;
  std::optional<UpdateOffer> offer;
  bool stopped = false;
  bool call_running() override { return call; }
  std::optional<UpdateOffer> update_offer() override { return offer; }
  void stop() override { stopped = true; }
};

// A bundle whose launcher writes down its arguments, folder and open descriptors.
struct FakeBundle {
  support::testing::TempDir dir;
  // res is what the tests pass as app_folder; removing the file under Contents/MacOS makes the
  // restart answer NO_LAUNCHER.
  fs::path res = dir / "Contents/Resources";
  fs::path report = dir / "launcher.out";
  FakeBundle() {
    fs::create_directories(res);
    fs::create_directories(dir / "Contents/MacOS");
    fs::path launcher = dir / "Contents/MacOS/Talvero";
    // The signal mask is read by shell builtins alone: a shell waiting for a child blocks signals.
    std::ofstream(launcher) << "#!/bin/sh\nwhile read -r k v; do [ \"$k\" = SigBlk: ] && blocked=$v; done < /proc/$$/status\n"
                               "{ echo \"SigBlk:\t$blocked\"; for a in \"$@\"; do echo \"arg=$a\"; done; echo \"cwd=$(pwd)\";"
                               " ls /proc/$$/fd | sort -n | tr '\\n' ' '; echo; } > \""
                            << report.string() << ".tmp\"\nmv \"" << report.string() << ".tmp\" \"" << report.string()
                            << "\"\n";
    ::chmod(launcher.c_str(), 0755);
  }
  // The script writes a .tmp file and renames it, so once the report exists it is complete; waits
  // up to 60 s, and gives "" if the file cannot be read.
  std::string wait_report() const {
    support::testing::eventually([&] { return fs::exists(report); }, std::chrono::seconds(60));
    return support::read_file(report).value_or("");
  }
};

const platforms::Host MAC{platforms::Platform::mac};

TEST(UpdateRestart, RefusesUntilARestartCanWork) {
  struct Case {
    bool call;
    std::optional<UpdateOffer> offer;
    bool launcher;
    const char* answer;
  };
  const UpdateOffer ready{"ready", "2.0", false};
  // Checks run in this order: a running call refuses even with a ready offer, then no offer or any
  // phase but "ready", then a missing launcher.
  const Case cases[] = {
      {true, ready, true, END_CALL_FIRST},
      {false, std::nullopt, true, NOT_DOWNLOADED},
      {false, UpdateOffer{"downloading", "2.0", false}, true, NOT_DOWNLOADED},
      {false, ready, false, NO_LAUNCHER},
  };
  for (const auto& c : cases) {
    FakeBundle bundle;
    if (!c.launcher) fs::remove(bundle.dir / "Contents/MacOS/Talvero");
    FakeSubject subject;
    subject.call = c.call;
    subject.offer = c.offer;
    EXPECT_EQ(restart_to_update(subject, bundle.res, {"--port", "9000"}, MAC), c.answer);
    EXPECT_FALSE(subject.stopped);
    // The pause gives a launcher that was started by mistake time to write its report.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(bundle.report));
  }
}

TEST(UpdateRestart, StartsTheLauncherAfterThisProcessAndStops) {
  for (bool full : {false, true}) {
    FakeBundle bundle;
    support::testing::LogCapture log;
    FakeSubject subject;
    subject.offer = UpdateOffer{"ready", "2.1", full};
    // Descriptors opened without close-on-exec (as a library might) must not reach the launcher.
    int opened = ::open("/dev/null", O_RDONLY);
    // 57 is a fixed number that is searched for in the report later; the dup2 copy has no
    // close-on-exec flag.
    const int leaky = ::dup2(opened, 57);
    ::close(opened);
    // The program blocks its stop signals on every thread but one; the launcher must not inherit that.
    sigset_t stop_signals, old_mask;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    // SIGTERM stays blocked on this thread during the call, so an all-zero SigBlk in the report
    // shows the launcher started with an empty mask.
    pthread_sigmask(SIG_BLOCK, &stop_signals, &old_mask);
    EXPECT_EQ(restart_to_update(subject, bundle.res, {"--port", "9000", "--no-browser", "--stay"}, MAC), "");
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::close(leaky);
    EXPECT_TRUE(subject.stopped);
    std::string report = bundle.wait_report();
    // "--after" and this pid come first, "--no-browser" is dropped, the other arguments keep their
    // order, and the launcher runs in res.
    EXPECT_NE(report.find("arg=--after\narg=" + std::to_string(::getpid()) + "\narg=--port\narg=9000\narg=--stay\ncwd=" +
                          bundle.res.string() + "\n"),
              std::string::npos)
        << report;
#if !defined(__SANITIZE_THREAD__)  // ThreadSanitizer's own process start blocks every signal in the child
    EXPECT_NE(report.find("SigBlk:\t0000000000000000\n"), std::string::npos) << report;
#endif
    EXPECT_NE(report.find("\n0 1 2 "), std::string::npos) << report;
    EXPECT_EQ(report.find(" 57 "), std::string::npos) << report;
    EXPECT_TRUE(log.contains(std::string("INFO restarting to install update 2.1") + (full ? " (installer)\n" : "\n")));
  }
}

TEST(UpdateRestart, ALauncherThatCannotStartLeavesTheProgramRunning) {
  FakeBundle bundle;
  fs::path launcher = bundle.dir / "Contents/MacOS/Talvero";
  ::chmod(launcher.c_str(), 0644);
  FakeSubject subject;
  subject.offer = UpdateOffer{"ready", "2.1", false};
  EXPECT_THROW(restart_to_update(subject, bundle.res, {}, MAC), std::system_error);
  EXPECT_FALSE(subject.stopped);
}

}  // namespace
}  // namespace vorlang
