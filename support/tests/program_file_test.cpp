#include <gtest/gtest.h>

#include "support/program_file.h"

namespace support {
namespace {

namespace fs = std::filesystem;

// The test program itself lies in the build folder of these tests.
TEST(ProgramFile, FileAndFolderAreTheRunningExecutable) {
  fs::path file = program_file();
  EXPECT_TRUE(file.is_absolute());
  EXPECT_EQ(file.filename(), "support_tests");
  EXPECT_EQ(program_folder(), file.parent_path());
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::canonical(file), file);  // links resolved
}

}  // namespace
}  // namespace support
