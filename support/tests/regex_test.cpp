/*
 * Tests Regex. Its \w, \s and \d classes match Unicode letters, spaces and digits. ^ matches at
 * each line only with MULTILINE. replace_all inserts the replacement text literally, and a
 * malformed pattern throws std::invalid_argument.
 */
#include "support/regex.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(RegexTest, ClassesFollowUnicode) {
  Regex word(R"(^\w+\s\d+$)");
  EXPECT_TRUE(word.search("Straße\u00a0\u0663"));  // letters, no-break space, Arabic-Indic three
  EXPECT_FALSE(word.search("a-b 1"));
}

TEST(RegexTest, MultilineAnchorsAtEveryLine) {
  const std::string text = "# header\n[00:01] a\n[00:02] b";
  EXPECT_FALSE(Regex(R"(^\[(\d\d):)").search(text));
  Regex line(R"(^\[(\d\d):(\d\d)\])", Regex::MULTILINE);
  EXPECT_TRUE(line.search(text));
  // Both lines start with hour 00, so the first group yields "00" once per matching line.
  EXPECT_EQ(line.find_all_group1(text), (std::vector<std::string>{"00", "00"}));
}

TEST(RegexTest, ReplacementIsLiteralAndBadPatternsThrow) {
  EXPECT_EQ(Regex(R"(\s+)").replace_all("a  b\tc", "$1\\"), "a$1\\b$1\\c");
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

}  // namespace
}  // namespace support
