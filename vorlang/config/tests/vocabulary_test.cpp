// The shared vocabulary against vocabulary.json, a copy of every text, word list and table row
// written down apart from the code: whole values are compared, not their sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include "support/json.h"
#include "support/testing/temp_dir.h"
#include "vorlang/config/prompts.h"
#include "vorlang/config/tables.h"

namespace vorlang {
namespace {

using support::Json;

// Reads vocabulary.json from VORLANG_CONFIG_TEST_DIR once per process; a missing or unparsable
// file yields a default Json instead of stopping the test run.
const Json& expected() {
  static const Json value = [] {
    std::ifstream in(std::string(VORLANG_CONFIG_TEST_DIR) + "/vocabulary.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::optional<Json> parsed = support::parse_json(text.str());
    return parsed ? *parsed : Json();
  }();
  return value;
}

// A set becomes a JSON array in its sorted order, which is the order the file lists the words in.
Json sorted(const std::set<std::string>& words) { return Json(std::vector<std::string>(words.begin(), words.end())); }

TEST(Vocabulary, PromptTexts) {
  support::testing::TempDir dir;
  // A path that does not exist inside a fresh temporary directory, passed to make_prompts.
  Prompts p = make_prompts(dir / "none");
  const Json& want = expected()["prompts"];
  const std::pair<const char*, const std::string*> rows[] = {
      {"HEAR_PROMPT", &p.HEAR_PROMPT},
      {"TRANSLATE_ES_PROMPT", &p.TRANSLATE_ES_PROMPT},
      {"TRANSLATE_EN_PROMPT", &p.TRANSLATE_EN_PROMPT},
      {"REPLY_PROMPT", &p.REPLY_PROMPT},
      {"TRANSLATE_ANY_PROMPT", &p.TRANSLATE_ANY_PROMPT},
      {"REPLY_ANY_PROMPT", &p.REPLY_ANY_PROMPT},
  };
  // Each prompt is compared by name, so a mismatch reports which one differs.
  for (const auto& [name, text] : rows) EXPECT_EQ(*text, want.at(name).get<std::string>()) << name;
  EXPECT_EQ(p.CONTEXT, expected()["context"].get<std::string>());
}

TEST(Vocabulary, WordLists) {
  support::testing::TempDir dir;
  Prompts p = make_prompts(dir / "none");
  // The first junk phrase is a website's name of our own choosing; the rest are fixed.
  ASSERT_FALSE(p.WHISPER_JUNK.empty());
  // The first phrase only has to contain a dot; the file holds the phrases from the second on.
  EXPECT_NE(p.WHISPER_JUNK[0].find('.'), std::string::npos);
  EXPECT_EQ(Json(std::vector<std::string>(p.WHISPER_JUNK.begin() + 1, p.WHISPER_JUNK.end())),
            expected()["whisper_junk_after_first"]);
  EXPECT_EQ(sorted(p.SILENCE_PHRASES), expected()["silence_phrases"]);
  EXPECT_EQ(sorted(p.FILLERS), expected()["fillers"]);
  Json hints = Json::array();
  // HINTS is an ordered list of (code, word set) pairs, written as [code, sorted words] so both
  // row order and contents are compared.
  for (const auto& [code, words] : p.HINTS) hints.push_back(Json::array({code, sorted(words)}));
  EXPECT_EQ(hints, expected()["hints"]);
  // The first two hint rows must equal the Spanish and English sets exposed on their own.
  EXPECT_EQ(p.HINTS[0].second, p.ES_HINTS);
  EXPECT_EQ(p.HINTS[1].second, p.EN_HINTS);
  Json scripts = Json::array();
  // Each script range is written as [code, first, last].
  for (const ScriptRange& s : p.SCRIPTS) scripts.push_back(Json::array({s.code, s.first, s.last}));
  EXPECT_EQ(scripts, expected()["scripts"]);
}

TEST(Vocabulary, LanguageAndLevelRows) {
  Json languages = Json::array();
  for (const Language& l : LANGUAGES) languages.push_back(Json::array({l.code, l.name, l.iso3, l.tag, l.lcid, l.euro}));
  EXPECT_EQ(languages, expected()["languages"]);
  Json levels = Json::array();
  for (const Level& l : LEVELS) {
    // A missing model or VRAM figure becomes JSON null, which is how the file marks it.
    levels.push_back(Json::array({l.id, l.label, l.engine, l.model ? Json(*l.model) : Json(nullptr), l.ram,
                                  l.vram ? Json(*l.vram) : Json(nullptr)}));
  }
  EXPECT_EQ(levels, expected()["levels"]);
}

}  // namespace
}  // namespace vorlang
