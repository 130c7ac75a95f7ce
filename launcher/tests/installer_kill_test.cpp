// A launcher killed at any one of the file changes of an install leaves an application that the
// next start runs wholly old or wholly new. The launcher runs as a program with a library
// preloaded that kills it right before its Nth change of a file or folder; N goes from 1 until an
// install ends by itself, so every change is a place where one run stopped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>

#include "launcher/tests/app_tree.h"
#include "support/thread.h"

namespace launcher::testing {
namespace {

constexpr int FILES = 2000;  // in the folder the update swaps whole
constexpr int WORKERS = 4;   // installs killed side by side

// An application of version 1 whose "lib" folder holds FILES files, and a staged update to
// version 2 that swaps "lib" whole and copies one file of "app" over its old version.
void make_application(const AppTree& tree) {
  // A program that only ends: these runs look at the files, not at what it is told.
  write_executable(tree.res() / "app" / "rirazozadez", "#!/bin/sh\nexit 0\n");
  const fs::path staged = tree.update() / "staged";
  for (int i = 0; i < FILES; ++i) {
    const std::string name = "part" + std::to_string(i) + ".txt";
    write_text(tree.res() / "lib" / name, "1");
    write_text(staged / "lib" / name, "2");
  }
  write_text(tree.res() / "lib" / "old-only.txt", "1");
  write_text(staged / "lib" / "version.txt", "2");
  write_text(staged / "lib" / "new-only.txt", "2");
  write_text(staged / "app" / "version.txt", "2");
  write_text(tree.update() / "swap.txt", "lib\n");
  write_text(tree.update() / "ready", "");
}

// "1" or "2" when the installed application is wholly that version, else what is mixed.
std::string installed_version(const AppTree& tree) {
  const std::string version = read_text(tree.res() / "app" / "version.txt");
  if (read_text(tree.res() / "lib" / "version.txt") != version) return "app and lib differ";
  for (int i = 0; i < FILES; ++i) {
    const std::string name = "part" + std::to_string(i) + ".txt";
    if (read_text(tree.res() / "lib" / name) != version) return "lib/" + name + " is not " + version;
  }
  const bool old_only = fs::exists(tree.res() / "lib" / "old-only.txt");
  const bool new_only = fs::exists(tree.res() / "lib" / "new-only.txt");
  if (old_only != (version == "1") || new_only != (version == "2")) return "lib holds files of both";
  return version;
}

struct Outcome {
  bool killed = false;
  std::string failure;  // empty when the application was whole after the restart
};

// One install killed before change `call`, then one start without the kill switch.
Outcome kill_and_restart(const AppTree& pristine, int call) {
  AppTree tree(pristine, AppTree::Linked{});
  const std::optional<std::string> quiet_sanitizer = "verify_asan_link_order=0";
  auto first = tree.run({"--console"}, {{"LD_PRELOAD", KILL_SWITCH_LIBRARY},
                                        {"KILL_SWITCH_AT", std::to_string(call)},
                                        {"ASAN_OPTIONS", quiet_sanitizer}});
  Outcome outcome;
  outcome.killed = first.exit_code != 0;
  if (!first.started || (outcome.killed && first.exit_code != -1)) {
    outcome.failure = "the launcher failed by itself: " + first.err;
    return outcome;
  }
  if (outcome.killed) {
    auto again = tree.run({"--console"}, {{"ASAN_OPTIONS", quiet_sanitizer}});
    if (again.exit_code != 0) {
      outcome.failure = "the restart failed: " + again.err;
      return outcome;
    }
  }
  const std::string version = installed_version(tree);
  if (version != "1" && version != "2") {
    outcome.failure = version;
  } else if (version == "2" && (fs::exists(tree.update()) || fs::exists(tree.res() / ".update-removed"))) {
    outcome.failure = "the update folder is still there";
  } else if (!outcome.killed && version != "2") {
    outcome.failure = "the install did not finish";
  }
  return outcome;
}

TEST(LauncherInstall, AnUpdateKilledAtAnyFileChangeIsNeverHalfInstalled) {
  // Thousands of runs each make and remove a few thousand files: in memory where there is room.
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  AppTree pristine;
  make_application(pristine);
  // Workers take the calls in turn; the first call that lets the install end is the last place.
  std::atomic<int> next_call{1};
  std::atomic<int> end_call{INT_MAX};
  std::atomic<int> kills{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  auto work = [&] {
    for (int call = next_call++; call < end_call && call < 100000; call = next_call++) {
      Outcome outcome = kill_and_restart(pristine, call);
      if (outcome.killed) {
        ++kills;
      } else {
        for (int known = end_call; call < known && !end_call.compare_exchange_weak(known, call);) {
        }
      }
      if (!outcome.failure.empty()) {
        std::lock_guard lock(failures_mutex);
        failures.push_back("killed before change " + std::to_string(call) + ": " + outcome.failure);
      }
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < WORKERS; ++i) workers.push_back(support::start_thread("kill-worker", work));
  for (auto& worker : workers) worker.join();

  ASSERT_LT(end_call.load(), 100000) << "the install never ended";
  std::printf("an install makes %d changes; killed before each, restarted %d times\n", end_call.load() - 1,
              kills.load());
  EXPECT_TRUE(failures.empty()) << failures.size() << " bad restarts, the first: " << failures.front();
  // Every kill before the install's end counted, and every removal of an old file was one.
  EXPECT_GE(kills.load(), end_call.load() - 1);
  EXPECT_GT(end_call.load(), FILES);
}

}  // namespace
}  // namespace launcher::testing
