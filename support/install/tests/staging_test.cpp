/*
 * Exercises StagingFolder, TempFolder and recover_installs with child processes killed by SIGKILL
 * inside death tests, so locks are released the way a crash releases them. SwapTest runs each
 * scenario once with the one-step exchange and once with the two-rename swap. It kills the child
 * after the named step, then checks that recovery, or the next install, leaves one whole model
 * folder. The other tests cover holders left by earlier swaps, sweeping the folders of killed
 * processes while sparing locked live ones, and a commit refused for a missing file.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "support/files.h"
#include "support/install/staging.h"
#include "support/testing/temp_dir.h"

namespace support {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Folders a killed process left carry the time they were last written; a sweep leaves young
// ones alone (their owner may be about to lock them), so the tests age them.
void age_all(const fs::path& folder) {
  // Ten minutes back puts every entry past the 60-second FRESH window, within which unlocked
  // folders are skipped.
  for (const auto& entry : fs::directory_iterator(folder)) {
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(10));
  }
}

class SwapTest : public ::testing::TestWithParam<bool> {
 protected:
  SwapTest() {
    fs::create_directories(models / "es-en");
    write(models / "es-en" / "model.bin", "old");
  }
  // Installs a new "es-en" in a child process that is killed right after `step`.
  void install_killed_after(const std::string& step) {
    SwapOptions options;
    options.allow_exchange = GetParam();
    // The step is captured by value because the callback runs in the death test's child. If the
    // step is never reached, the child exits with 0 and the test fails.
    options.after_step = [step](std::string_view done) {
      if (done == step) ::raise(SIGKILL);
    };
    EXPECT_EXIT(
        {
          StagingFolder staged(models / "es-en");
          write(staged.path() / "model.bin", "new");
          staged.commit({"model.bin"}, options);
          ::_exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
  }
  TempDir temp;
  fs::path models = temp / "models";
};

TEST_P(SwapTest, KillBetweenTheStepsLeavesOneWholeModelAfterRecovery) {
  const bool exchange = GetParam();
  // After "exchanged", the target already holds the new files and the staging folder holds the old
  // ones, so sweeping the staging folder finishes the swap. After "aside", .es-en.old holds the
  // old files with no target, so recover_aside renames it back.
  install_killed_after(exchange ? "exchanged" : "aside");
  age_all(models);
  recover_installs(models);
  EXPECT_EQ(listing(models), std::vector<std::string>{"es-en"});
  // The exchange had finished the swap; the two-rename form is rolled back.
  EXPECT_EQ(read_file(models / "es-en" / "model.bin"), exchange ? "new" : "old");
}

TEST_P(SwapTest, TheNextInstallRecoversBeforeItStarts) {
  install_killed_after(GetParam() ? "exchanged" : "aside");
  age_all(models);
  // The constructor runs recover_installs on models before making its own staging folder, so the
  // half-done swap is settled first.
  StagingFolder staged(models / "es-en");
  write(staged.path() / "model.bin", "newer");
  staged.commit({"model.bin"}, {.allow_exchange = GetParam()});
  EXPECT_EQ(listing(models), std::vector<std::string>{"es-en"});
  EXPECT_EQ(read_file(models / "es-en" / "model.bin"), "newer");
}

INSTANTIATE_TEST_SUITE_P(ExchangeOrTwoRenames, SwapTest, ::testing::Bool());

// What a swap of earlier versions left when killed between its renames: the model folder
// missing, the old copy in a hidden holder.
TEST(Staging, EarlierHalfSwapsAreRolledBack) {
  TempDir temp;
  // For ".es-en.old-Ab12Cd" the ".old-" mark is at index 6, so the target is characters 1 to 5,
  // "es-en". With that target missing, x is renamed to it.
  fs::create_directories(temp / ".es-en.old-Ab12Cd" / "x");
  write(temp / ".es-en.old-Ab12Cd" / "x" / "model.bin", "old");
  fs::create_directories(temp / ".es-en.staging-Xy34Zw");
  write(temp / ".es-en.staging-Xy34Zw" / "model.bin", "new");
  age_all(temp.path());
  recover_installs(temp.path());
  EXPECT_EQ(listing(temp.path()), std::vector<std::string>{"es-en"});
  EXPECT_EQ(read_file(temp / "es-en" / "model.bin"), "old");
}

TEST(Staging, KilledInstallLeavesNothingOnceSwept) {
  TempDir temp;
  EXPECT_EXIT(
      {
        StagingFolder staged(temp / "parakeet");
        write(staged.path() / "encoder.int8.onnx", std::string(1 << 20, 'e'));
        ::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // The only entry is the staging folder, now unlocked; the target was never made.
  ASSERT_EQ(listing(temp.path()).size(), 1u);
  age_all(temp.path());
  recover_installs(temp.path());
  EXPECT_TRUE(listing(temp.path()).empty());
}

TEST(Staging, LiveInstallsAreNotSwept) {
  TempDir temp;
  StagingFolder live(temp / "voice");
  TempFolder work(temp.path(), ".work-");
  write(live.path() / "tokens.txt", "a");
  age_all(temp.path());
  // Both live folders are locked by this process, yet the sweep opens them again and gets a
  // separate file description. Its non-blocking flock therefore fails, and the folders stay.
  recover_installs(temp.path());
  // Making another ".work-" folder sweeps that prefix as well, and must also pass over work.
  TempFolder another(temp.path(), ".work-");
  EXPECT_TRUE(fs::exists(live.path() / "tokens.txt"));
  EXPECT_TRUE(fs::is_directory(work.path()));
  live.commit({"tokens.txt"});
  EXPECT_EQ(read_file(temp / "voice" / "tokens.txt"), "a");
}

TEST(Staging, TempFoldersOfKilledProcessesAreSweptByTheNextOne) {
  TempDir temp;
  EXPECT_EXIT(
      {
        TempFolder work(temp.path(), "fetchery-voice-");
        write(work.path() / "voice.tar.bz2", "partial");
        ::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  age_all(temp.path());
  // Its constructor sweeps the prefix, removing the killed process's folder and keeping its own.
  TempFolder next(temp.path(), "fetchery-voice-");
  EXPECT_EQ(listing(temp.path()), std::vector<std::string>{next.path().filename().string()});
}

TEST(Staging, CommitNeedsEveryExpectedFile) {
  TempDir temp;
  StagingFolder staged(temp / "pair");
  write(staged.path() / "model.bin", "m");
  EXPECT_THROW(staged.commit({"model.bin", "source.spm"}), IncompleteInstall);
  // commit throws before replace_folder runs, so no target appears; the destructor later removes
  // the uncommitted staging folder.
  EXPECT_FALSE(fs::exists(temp / "pair"));
}

}  // namespace
}  // namespace support
