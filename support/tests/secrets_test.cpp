#include <gtest/gtest.h>

#include "support/secrets.h"

namespace {

struct Case {
  const char* text;
  const char* secret;
  const char* blanked;
};

TEST(Secrets, EveryOccurrenceIsBlanked) {
  const Case cases[] = {
      {"invalid key sk-123 (sk-123)", "sk-123", "invalid key [key] ([key])"},
      {"sk-123sk-123", "sk-123", "[key][key]"},
      {"nothing here", "sk-123", "nothing here"},
      {"sk-12", "sk-123", "sk-12"},  // a part of the key is not the key
      {"an empty key blanks nothing", "", "an empty key blanks nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(support::without_secret(c.text, c.secret), c.blanked) << c.text;
}

TEST(Secrets, TextsInsideJsonAreBlankedAlsoWhenTheyCameEscaped) {
  const auto value = support::Json::parse(R"({"error": {"message": "key \u0073k-123 refused", "sk-123": [1, "sk-123"]}})");
  EXPECT_EQ(support::dump_json(support::json_without_secret(value, "sk-123")),
            R"({"error": {"message": "key [key] refused", "[key]": [1, "[key]"]}})");
}

}  // namespace
