/*
 * Tests the Unicode helpers in support::text. They cover stripping Unicode white space, case
 * mapping and folding, and splitting lines and words at Unicode boundaries. They also cover NFC
 * normalisation and shell_word, which quotes a word for a POSIX shell only when it needs quoting.
 */
#include <gtest/gtest.h>

#include "support/text.h"

namespace text = support::text;
using Lines = std::vector<std::string>;

TEST(TextTest, StripRemovesUnicodeWhiteSpace) {
  EXPECT_EQ(text::strip("\u00a0\u2003 hola \t\n\u3000"), "hola");
  EXPECT_EQ(text::strip("   "), "");
  EXPECT_EQ(text::lstrip("  a "), "a ");
  EXPECT_EQ(text::rstrip("  a "), "  a");
}

TEST(TextTest, CaseMapping) {
  EXPECT_EQ(text::lower("ÁRBOL İ"), "árbol i̇");
  EXPECT_EQ(text::casefold("Straße"), "strasse");
  EXPECT_EQ(text::upper("niño"), "NIÑO");
}

TEST(TextTest, SplitLinesAtEveryBoundary) {
  struct Case {
    std::string in;
    Lines out;
  } cases[] = {
      {"a\nb", {"a", "b"}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\rb\u2028c\u0085d", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"", {}},
      {"\n", {""}},
  };
  // A trailing newline ends the last line without adding an empty one. An empty text gives no
  // lines, while a lone newline gives one empty line.
  for (const auto& c : cases) EXPECT_EQ(text::split_lines(c.in), c.out) << c.in;
}

TEST(TextTest, WordsAndNormalisation) {
  EXPECT_EQ(text::split_words(" uno\u00a0 dos\ttres "), (Lines{"uno", "dos", "tres"}));
  EXPECT_EQ(text::nfc("e\u0301"), "\u00e9");
}

// A path in advice the user pastes into a shell stays one word and runs nothing.
TEST(TextTest, ShellWordsStayOneWord) {
  const struct {
    const char* word;
    const char* shell;
  } rows[] = {
      {"/home/ana/.local/share/rirazozadez", "/home/ana/.local/share/rirazozadez"},
      {"/home/ana/Call Recordings", "'/home/ana/Call Recordings'"},
      {"/tmp/it's; rm -rf ~", "'/tmp/it'\\''s; rm -rf ~'"},
      {"$(id)", "'$(id)'"},
      {"", "''"},
  };
  // A single quote inside becomes '\'' (close the quote, an escaped quote, reopen). An empty word
  // becomes '' so it still counts as one argument.
  for (const auto& row : rows) EXPECT_EQ(text::shell_word(row.word), row.shell) << row.word;
}
