#include <gtest/gtest.h>

#include "support/secrets.h"

namespace {

struct Case {
  const char* name;
  const char* text;
  const char* secret;
  const char* blanked;
};

TEST(Secrets, TheKeyIsBlankedInEveryFormAServiceMaySpellIt) {
  const char* const KEY = "AIzaSyD-0123/456789abcdef";
  const Case cases[] = {
      {"plain, twice", "invalid key sk-123 (sk-123)", "sk-123", "invalid key [key] ([key])"},
      {"side by side", "sk-123sk-123", "sk-123", "[key][key]"},
      {"absent", "nothing here", "sk-123", "nothing here"},
      {"a short key's part", "sk-12", "sk-123", "sk-12"},
      {"no key", "an empty key blanks nothing", "", "an empty key blanks nothing"},
      {"JSON escapes", R"(key \u0073\u006B\u002d\u0031\u0032\u0033 refused)", "sk-123", "key [key] refused"},
      {"URL escapes", "key=%73%6b%2D123&x=1", "sk-123", "key=[key]&x=1"},
      {"a mix", R"(s\u006b-1%323)", "sk-123", "[key]"},
      {"escaped twice", R"(a \\u0073k-123 b %2573k-123)", "sk-123", "a [key] b [key]"},
      {"an escaped slash", R"(AIzaSyD-0123\/456789abcdef)", KEY, "[key]"},
      {"a cut key", "key AIzaSyD-0123 (cut)", KEY, "key [key] (cut)"},
      {"a cut escaped key", R"(\u0041\u0049\u007a\u0061\u0053\u0079\u0044\u002d)", KEY, "[key]"},
      {"a piece shorter than a run", "AIzaSyD and 89abcdef", KEY, "AIzaSyD and [key]"},
      {"other escapes stay", R"(caf\u00e9 %20 \n sk-123)", "sk-123", R"(caf\u00e9 %20 \n [key])"},
      {"a broken escape", R"(\u00 %4 sk-123 \)", "sk-123", R"(\u00 %4 [key] \)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::without_secret(c.text, c.secret), c.blanked);
  }
}

TEST(Secrets, TextsInsideJsonAreBlankedAlsoWhenTheyCameEscaped) {
  const auto value = support::Json::parse(R"({"error": {"message": "key \u0073k-123 refused", "sk-123": [1, "sk-123"]}})");
  EXPECT_EQ(support::dump_json(support::json_without_secret(value, "sk-123")),
            R"({"error": {"message": "key [key] refused", "[key]": [1, "[key]"]}})");
}

}  // namespace
