/*
 * Checks the shared values: the reserved-name list, the transcript entry pattern SAID_RE in
 * multi-line mode, and the BAD_NAME character class used to strip recording names.
 */
#include <gtest/gtest.h>

#include "support/regex.h"
#include "vorlang/config/values.h"

namespace vorlang {
namespace {

TEST(Values, ReservedNames) {
  EXPECT_EQ(RESERVED.size(), 22u);
  EXPECT_TRUE(is_reserved_name("lpt9"));
  // Only the numbers 1 to 9 are reserved, so "com0" and "lpt10" pass.
  EXPECT_FALSE(is_reserved_name("com0"));
  EXPECT_FALSE(is_reserved_name("lpt10"));
}

TEST(Values, SaidEntriesOfATranscript) {
  support::Regex said(SAID_RE, support::Regex::MULTILINE);
  EXPECT_EQ(said.find_all_group1("[00:01:02] Caller (es): Hola"), std::vector<std::string>{"Hola"});
  // An opening parenthesis inside the speaker name stops the match, since the name part may not
  // contain "(".
  EXPECT_TRUE(said.find_all_group1("[00:01:02] Cal(ler (es): Hola").empty());
  std::string transcript =
      "# call\n[00:00:01] Me (en): Hi\n    -> Hola\n[00:00:02] Caller (es): Buenas\n[00:00:03] Me (en): Bye\n";
  // The header line and the indented "->" translation line do not match; only timestamped lines
  // yield their text.
  EXPECT_EQ(said.find_all_group1(transcript), (std::vector<std::string>{"Hi", "Buenas", "Bye"}));
}

// Only a line feed ends an entry: other line breaks are part of its text.
TEST(Values, SaidEntriesRunToTheLineFeed) {
  support::Regex said(SAID_RE, support::Regex::MULTILINE);
  // Each of these breaks stays inside the entry's text; "\r\r" covers two breaks in a row.
  for (std::string brk : {"\u2028", "\u2029", "\u0085", "\r", "\v", "\f", "\r\r"}) {
    std::string text = "a" + brk + "b";
    EXPECT_EQ(said.find_all_group1("[00:00:01] Me (en): " + text + "\n[00:00:02] Me (en): c\n"),
              (std::vector<std::string>{text, "c"}))
        << "break of " << brk.size() << " bytes, first " << int(static_cast<unsigned char>(brk[0]));
  }
}

TEST(Values, BadNameCharacters) {
  support::Regex bad(BAD_NAME);
  EXPECT_EQ(bad.replace_all("a<b>c:d\"e/f\\g|h?i*j\x01k\x1fl m", ""), "abcdefghijkl m");
}

}  // namespace
}  // namespace vorlang
