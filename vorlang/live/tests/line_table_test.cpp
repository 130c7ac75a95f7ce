/*
 * Checks that context returns the newest lines, oldest first, prefixed by the speaker's name,
 * skipping one excluded sequence number.
 */
#include "vorlang/live/line_table.h"

#include <gtest/gtest.h>

namespace vorlang::live {
namespace {

TEST(LineTable, ContextIsTheLatestLinesInOrder) {
  LineTable table;
  for (int64_t seq = 1; seq <= 5; ++seq)
    ASSERT_TRUE(table.add(std::make_shared<Line>(seq, 0.0, 1.0, static_cast<int>(seq % 3), "en",
                                                 "line " + std::to_string(seq)),
                          nullptr));
  const std::vector<std::string> names = {"Ana", "Ben"};
  struct Case {
    const char* name;
    std::size_t count;
    int64_t exclude;
    std::vector<std::string> context;
  };
  const Case cases[] = {
      {"latest three", 3, -1, {"Ana: line 3", "Ben: line 4", "?: line 5"}},
      {"the excluded line makes room for an older one", 3, 5, {"?: line 2", "Ana: line 3", "Ben: line 4"}},
      {"more than the table holds", 8, 3, {"Ben: line 1", "?: line 2", "Ben: line 4", "?: line 5"}},
      {"none asked", 0, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.context(names, c.count, c.exclude), c.context);
  }
}

}  // namespace
}  // namespace vorlang::live
