/*
 * Tests the UTF-8 helpers. repair replaces each maximal invalid subpart with U+FFFD, and valid
 * reports whether bytes are well formed. next and decode turn bytes into code points, and encode
 * turns them back. cut and last keep a number of code points from the front or back, and count
 * counts them. without_bom drops one leading byte order mark, and path_text gives a path as UTF-8.
 */
#include <gtest/gtest.h>

#include "support/utf8.h"

namespace support::utf8 {
namespace {

TEST(Utf8Repair, ReplacesMaximalSubpartsAsPythonDoes) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain é ✓ 😀 \uFFFD", "plain é ✓ 😀 \uFFFD"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe2\x82" "x", "\uFFFD" "x"},          // a cut three-byte sequence is one replacement
      {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // overlong: each byte
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x9f\x98", "\uFFFD"},
      {"\xf0\x9f\x98" "a", "\uFFFD" "a"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},
  };
  for (const auto& [bytes, text] : rows) {
    EXPECT_EQ(repair(bytes), text) << bytes;
    // An input is valid exactly when repair leaves it unchanged.
    EXPECT_EQ(valid(bytes), bytes == text) << bytes;
    EXPECT_TRUE(valid(repair(bytes))) << bytes;
  }
}

TEST(Utf8Next, DecodesScalarValues) {
  std::string text = "a\u00e9\u2713\U0001F600\xff";
  std::u32string decoded;
  // next reads one code point at i and moves i past it, so the loop stops at the text's byte size.
  for (std::size_t i = 0; i < text.size();) decoded += next(text, i);
  EXPECT_EQ(decoded, U"a\u00e9\u2713\U0001F600\uFFFD");
  EXPECT_EQ(decode(text), decoded);
  // encode of the decoded text equals repair, since an invalid byte decodes to U+FFFD.
  EXPECT_EQ(encode(decoded), repair(text));
}

TEST(Utf8Cut, CountsCodePoints) {
  EXPECT_EQ(cut("héllo", 2), "hé");
  EXPECT_EQ(cut("😀😀😀", 2), "😀😀");
  EXPECT_EQ(cut("ab", 5), "ab");
  EXPECT_EQ(cut("", 5), "");
  EXPECT_EQ(last("héllo", 4), "éllo");
  EXPECT_EQ(last("😀😀😀", 1), "😀");
  EXPECT_EQ(last("ab", 0), "");
  EXPECT_EQ(last("ab", 5), "ab");
  EXPECT_EQ(count("h😀é"), 3u);
  EXPECT_EQ(count("añ€😀"), 4u);
  // The cut sequence counts as one code point, just as repair turns it into one replacement.
  EXPECT_EQ(count("\xe2\x82" "x"), 2u);
}

TEST(Utf8Bom, OnlyOneLeadingMarkIsDropped) {
  EXPECT_EQ(without_bom("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(without_bom("\xEF\xBB\xBF\xEF\xBB\xBF"), "\xEF\xBB\xBF");
  EXPECT_EQ(without_bom("{}"), "{}");
}

TEST(Utf8Path, IsUtf8TextOnEverySystem) {
  const std::string name = "\xD0\x94\xD0\xB0\xD0\xBD\xD1\x96/\xE6\x97\xA5.wav";  // Дані/日.wav
  EXPECT_EQ(path_text(std::filesystem::path(std::u8string(name.begin(), name.end()))), name);
}

}  // namespace
}  // namespace support::utf8
