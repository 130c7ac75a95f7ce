#include <gtest/gtest.h>

#include "support/json.h"

using support::Json;

TEST(JsonTest, OneLineFormUsesBlankAfterSeparators) {
  Json value = {{"b", 1}, {"a", Json::array({1, 2.5, true, nullptr})}, {"c", "x"}};
  EXPECT_EQ(support::dump_json(value), R"({"b": 1, "a": [1, 2.5, true, null], "c": "x"})");
}

TEST(JsonTest, NonAsciiBecomesLowerCaseEscapesAndSurrogatePairs) {
  Json value = "caf\u00e9 \U0001F600 \"q\"\n\x01";
  EXPECT_EQ(support::dump_json(value), R"("caf\u00e9 \ud83d\ude00 \"q\"\n\u0001")");
}

TEST(JsonTest, IndentedFormMatchesTheSettingsFileLayout) {
  Json value = {{"speakers", Json::array()}, {"mic", "default"}, {"outputs", Json::array({Json{{"lang", "en"}}})},
                {"x", Json::object()}, {"n", 1.0}};
  EXPECT_EQ(support::dump_json_indented(value, 1),
            "{\n"
            " \"speakers\": [],\n"
            " \"mic\": \"default\",\n"
            " \"outputs\": [\n"
            "  {\n"
            "   \"lang\": \"en\"\n"
            "  }\n"
            " ],\n"
            " \"x\": {},\n"
            " \"n\": 1.0\n"
            "}");
}

TEST(JsonTest, ParseRejectsBrokenText) {
  EXPECT_FALSE(support::parse_json("{\"a\": ").has_value());
  EXPECT_EQ(support::parse_json("{\"a\": 2}")->at("a"), 2);
}
