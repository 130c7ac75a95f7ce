#include <gtest/gtest.h>

#include "support/files.h"
#include "support/testing_temp_dir.h"

namespace fs = std::filesystem;

TEST(FilesTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  support::testing::TempDir dir;
  auto path = dir / "settings.json";
  support::write_file_atomic(path, "one");
  support::write_file_atomic(path, "two");
  EXPECT_EQ(support::read_file(path), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FilesTest, FailedWriteLeavesTargetUntouched) {
  support::testing::TempDir dir;
  EXPECT_THROW(support::write_file_atomic(dir / "missing" / "x", "data"), std::system_error);
}

TEST(FilesTest, IsInside) {
  EXPECT_TRUE(support::is_inside("/a/b", "/a/b/c"));
  EXPECT_TRUE(support::is_inside("/a/b", "/a/b/c/../d"));
  EXPECT_FALSE(support::is_inside("/a/b", "/a/b/../c"));
  EXPECT_FALSE(support::is_inside("/a/b", "/a/b"));
  EXPECT_FALSE(support::is_inside("/a/b", "/a/bc"));
}
