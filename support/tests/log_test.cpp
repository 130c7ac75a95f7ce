#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>

#include "support/files.h"
#include "support/log.h"
#include "support/testing/temp_dir.h"

namespace fs = std::filesystem;
using support::testing::TempDir;
namespace slog = support::log;

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { slog::reset(); }
  TempDir dir;
};

TEST_F(LogTest, LineLayoutAndThreshold) {
  ASSERT_TRUE(slog::attach_file(dir / "rirazozadez.log"));
  slog::info("ready: %s on %d", std::string("base"), 4);
  slog::debug("not written");
  slog::warning("careful");
  auto text = support::read_file(dir / "rirazozadez.log").value();
  std::regex layout(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO ready: base on 4\n)"
                    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d WARNING careful\n)");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

TEST_F(LogTest, MissingFolderGivesNoFileAndNoError) {
  EXPECT_FALSE(slog::attach_file(dir / "absent" / "rirazozadez.log"));
  slog::info("still fine");
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST_F(LogTest, RotatesBeforeALineWouldReachTheLimitAndKeepsTwoBackups) {
  auto path = dir / "rirazozadez.log";
  // Each line is 20 (time) + "INFO " + message + "\n".
  const std::string message(74, 'x');  // 100 bytes a line
  ASSERT_TRUE(slog::attach_file(path, 300, 2));
  slog::info("%s", message);
  slog::info("%s", message);
  EXPECT_EQ(fs::file_size(path), 200u);
  slog::info("%s", message);  // 200 + 100 reaches 300: rotate first
  EXPECT_EQ(fs::file_size(path), 100u);
  EXPECT_EQ(fs::file_size(dir / "rirazozadez.log.1"), 200u);
  for (int i = 0; i < 20; ++i) slog::info("%s", message);
  int files = 0;
  for (auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 3);
  EXPECT_FALSE(fs::exists(dir / "rirazozadez.log.3"));
}

TEST_F(LogTest, AppendsToLinesOthersWrote) {
  auto path = dir / "rirazozadez.log";
  support::write_file_atomic(path, "2026-01-02 03:04:05 INFO launcher: started\n");
  ASSERT_TRUE(slog::attach_file(path));
  slog::info("closed");
  auto text = support::read_file(path).value();
  EXPECT_EQ(text.rfind("2026-01-02 03:04:05 INFO launcher: started\n", 0), 0u);
  EXPECT_NE(text.find(" INFO closed\n"), std::string::npos);
}

TEST_F(LogTest, AttachedErrorFollowsOnTheNextLine) {
  ASSERT_TRUE(slog::attach_file(dir / "rirazozadez.log"));
  try {
    throw std::runtime_error("disk full");
  } catch (...) {
    slog::exception("write failed");
  }
  auto text = support::read_file(dir / "rirazozadez.log").value();
  EXPECT_NE(text.find(" ERROR write failed\n"), std::string::npos);
  EXPECT_NE(text.find("std::runtime_error: disk full\n"), std::string::npos);
}

TEST_F(LogTest, LinesOtherWritersAppendCountTowardsTheLimit) {
  auto path = dir / "rirazozadez.log";
  const std::string message(74, 'x');  // 100 bytes a line
  ASSERT_TRUE(slog::attach_file(path, 300, 2));
  slog::info("%s", message);
  {
    std::ofstream other(path, std::ios::app);  // the launcher writes the same file
    other << std::string(149, 'y') << '\n';
  }
  slog::info("%s", message);  // 250 + 100 reaches 300: rotate first
  EXPECT_EQ(fs::file_size(path), 100u);
  EXPECT_EQ(fs::file_size(dir / "rirazozadez.log.1"), 250u);
}

TEST_F(LogTest, FailedRotationKeepsTheLiveFileAndAppends) {
  auto path = dir / "rirazozadez.log";
  const std::string message(74, 'x');
  // A folder that cannot be replaced by a file stands where the first backup would go.
  fs::create_directories(dir / "rirazozadez.log.1" / "busy");
  ASSERT_TRUE(slog::attach_file(path, 300, 1));
  for (int i = 0; i < 4; ++i) slog::info("%s", message);
  EXPECT_EQ(fs::file_size(path), 400u);
  EXPECT_TRUE(fs::is_directory(dir / "rirazozadez.log.1"));
}

// A log tells what was said in calls: it is for this user alone, also one an older version left
// readable by others.
TEST_F(LogTest, TheFileIsPrivateToItsOwner) {
  const fs::path file = dir / "rirazozadez.log";
  for (bool existed : {false, true}) {
    if (existed) {
      std::ofstream(file) << "older\n";
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    ASSERT_TRUE(slog::attach_file(file));
    slog::info("line");
    slog::reset();
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << existed;
  }
}
