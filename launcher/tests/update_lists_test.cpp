#include "launcher/update_lists.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/testing/temp_dir.h"

namespace launcher {
namespace {

TEST(UpdateLists, LinesArePiecesCutAtTheLineEnd) {
  std::string text = "a\r\n\n\nb\rjunk\n" + std::string(1030, 'x') + "\nlast";
  auto entries = list_entries(text, 10);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0], "a");
  EXPECT_EQ(entries[1], "b");
  EXPECT_EQ(entries[2], std::string(1023, 'x'));
  EXPECT_EQ(entries[3], std::string(7, 'x'));
  EXPECT_EQ(entries[4], "last");
}

TEST(UpdateLists, OnlyTheFirstEntriesCountAndEmptyLinesAreNotCounted) {
  support::testing::TempDir dir;
  std::string text;
  for (int i = 0; i < 70; ++i) text += "n" + std::to_string(i) + "\n\n";
  support::write_file_atomic(dir / "swap.txt", text);
  auto entries = read_list(dir / "swap.txt", MAX_SWAPS);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 64u);
  EXPECT_EQ(entries->back(), "n63");
  EXPECT_FALSE(read_list(dir / "missing.txt", MAX_SWAPS));
}

TEST(UpdateLists, NameRules) {
  struct Case {
    const char* name;
    bool swap;
    bool remove;
  };
  const Case cases[] = {
      {"app", true, true},       {"a/b", false, true},     {"/a", false, false},  {"..", false, false},
      {"a/../b", false, false},  {"x..y", false, false},   {".", false, true},    {"update", false, true},
      {"old-app", false, true},  {"app/lib.so", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(swap_name_ok(c.name), c.swap) << c.name;
    EXPECT_EQ(remove_name_ok(c.name), c.remove) << c.name;
  }
}

}  // namespace
}  // namespace launcher
