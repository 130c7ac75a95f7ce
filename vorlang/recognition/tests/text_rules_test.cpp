/*
 * Table-driven expectations for the text rules: where a sentence ends, which code points count as
 * word characters, letters or white space, how text splits into lowercase bare words, and that a
 * language guess stays inside the allowed list.
 */
#include "vorlang/recognition/text_rules.h"

#include <gtest/gtest.h>

#include "support/utf8.h"
#include "vorlang/recognition/word_chars.h"

namespace vorlang::recognition {
namespace {

// Spaces, quotes, guillemets and closing parentheses are peeled off before the last mark is read,
// so "Yes.” ' " ends a sentence. A newline or tab is not peeled. Three dots mean trailing off, two
// dots do not, and the single ellipsis character is no sentence mark at all.
TEST(EndsSentence, Table) {
  const struct {
    const char* text;
    bool ends;
  } cases[] = {
      {"Hello.", true},      {"\u00BFQu\u00E9?", true},
      {"Really?!", true},    {"ok..", true},
      {"Wait...", false},    {"...", false},
      {"Fine.\"", true},     {"(fine.)", true},
      {"Bien.\u00BB", true}, {"Yes.\u201D ' ", true},
      {"Hello.\n", false},   {"Hello.\t", false},
      {"Hmm\u2026", false},  {"", false},
      {"\" ' )", false},     {"No", false},
      {"Wait...\")", false}, {"Stop!)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ends_sentence(c.text), c.ends) << c.text;
}

TEST(WordChars, FollowUnicodeCategories) {
  EXPECT_TRUE(is_word_char(U'_'));
  EXPECT_TRUE(is_word_char(U'\u0663'));   // Arabic-Indic digit three
  EXPECT_TRUE(is_word_char(U'\u00B2'));   // superscript two: a number character
  EXPECT_FALSE(is_word_char(U'\u0301'));  // combining acute accent
  EXPECT_FALSE(is_letter(U'7'));
  EXPECT_FALSE(is_letter(U'_'));
  EXPECT_TRUE(is_letter(U'\u00B2'));
  EXPECT_TRUE(is_white(U'\u001C'));
  EXPECT_TRUE(is_white(U'\u3000'));
  EXPECT_FALSE(is_white(U'\u200B'));
}

TEST(BareWords, LowerCaseWithoutPunctuation) {
  const auto words = bare_words("I'll  SEE you.");
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(support::utf8::encode(words[0]), "i");
  EXPECT_EQ(support::utf8::encode(words[1]), "ll");
  EXPECT_EQ(support::utf8::encode(words[3]), "you");
  EXPECT_EQ(support::utf8::encode(bare_words("ADI\u00D3S!")[0]), "adi\u00F3s");
}

// The usual language "en" is not allowed here, so even empty, English-looking or CJK text must
// come back as fr, de or it.
TEST(GuessLang, AlwaysOneOfTheAllowed) {
  const std::vector<std::string> allowed{"fr", "de", "it"};
  for (const char* text : {"", "the the the", "\u4F60\u597D", "der die das", "\u00BFqu\u00E9?"}) {
    const auto got = guess_lang(text, "en", allowed);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), got), allowed.end()) << text;
  }
}

}  // namespace
}  // namespace vorlang::recognition
