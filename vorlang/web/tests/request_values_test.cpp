/*
 * Tests the helpers that read request bodies: parse_body takes only a JSON object and treats empty
 * text as an empty one, as_flag and as_text coerce any JSON kind loosely, as_integer reports
 * unusable values, and page_id trims ids.
 */
#include "vorlang/web/request_values.h"

#include <gtest/gtest.h>

namespace vorlang::web {
namespace {

using support::Json;

TEST(RequestValues, BodiesThatAreNotObjectsAreRefused) {
  EXPECT_EQ(parse_body(""), Json::object());
  EXPECT_EQ(parse_body(R"({"a": 1})"), Json({{"a", 1}}));
  for (const char* bad : {"[1]", "3", "\"x\"", "null", "{", "not json", "{\"a\": \"\xff\"}", "{} {}"})
    EXPECT_FALSE(parse_body(bad)) << bad;
}

TEST(RequestValues, FlagsAreLoose) {
  const Json body = Json::parse(R"({"t": true, "f": false, "one": 1, "zero": 0, "half": 0.5, "s": "x", "e": "",
                                    "l": [0], "el": [], "o": {"a": 0}, "eo": {}, "n": null})");
  // Numbers count as set when nonzero, so 0.5 is set; strings, arrays and objects count as set
  // when not empty.
  for (const char* set : {"t", "one", "half", "s", "l", "o"}) EXPECT_TRUE(as_flag(body, set)) << set;
  for (const char* unset : {"f", "zero", "e", "el", "eo", "n", "missing"}) EXPECT_FALSE(as_flag(body, unset)) << unset;
}

TEST(RequestValues, TextForms) {
  const Json body = Json::parse(R"({"s": "é", "i": 42, "d": 1.5, "t": true, "n": null, "l": [1, "a"]})");
  EXPECT_EQ(as_text(body, "s"), "\xc3\xa9");
  EXPECT_EQ(as_text(body, "i"), "42");
  EXPECT_EQ(as_text(body, "d"), "1.5");
  EXPECT_EQ(as_text(body, "t"), "true");
  EXPECT_EQ(as_text(body, "n"), "");
  EXPECT_EQ(as_text(body, "missing"), "");
  EXPECT_EQ(as_text(body, "l"), "[1, \"a\"]");
}

TEST(RequestValues, Integers) {
  // Fractions truncate toward zero (-3.9 gives -3), strings are trimmed but must hold a whole
  // integer, and anything past the int64 range, as number or string, gives empty.
  const struct {
    const char* json;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"3", 3},          {"3.9", 3},        {"-3.9", -3},          {"\" 4 \"", 4}, {"\"-7\"", -7},
      {"true", 1},       {"false", 0},      {"\"abc\"", {}},       {"\"\"", {}},   {"\"4.5\"", {}},
      {"null", {}},      {"[1]", {}},       {"1e300", {}},         {"\"-\"", {}},  {"18446744073709551615", {}},
      {"\"99999999999999999999\"", {}},
  };
  for (const auto& c : cases) {
    const Json body = Json::parse(std::string("{\"seq\": ") + c.json + "}");
    EXPECT_EQ(as_integer(body, "seq", -1), c.want) << c.json;
  }
  // The fallback -1 comes back only for an absent key; a present but unusable value such as null
  // gives empty instead.
  EXPECT_EQ(as_integer(Json::object(), "seq", -1), -1);
}

TEST(RequestValues, PageIdsAreCutToSixtyFourCharacters) {
  EXPECT_EQ(page_id(std::string(100, 'a')), std::string(64, 'a'));
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "\xc3\xa9";
  // The cut counts characters, not bytes: seventy two-byte characters keep the first 64, which are
  // 128 bytes.
  EXPECT_EQ(page_id(accented), accented.substr(0, 128));
  EXPECT_EQ(page_id("a\xff"), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace vorlang::web
