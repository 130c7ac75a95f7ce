/*
 * Checks the fixed level and language tables, the tag list, the removal of echoed language tags
 * from translated text, and the per-pair fetch locks. find_level and find_language match ids
 * exactly, case included, and return null for an unknown id.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include "support/text.h"
#include "vorlang/config/tables.h"

namespace vorlang {
namespace {

TEST(Levels, TableOrderAndOptionalFields) {
  std::vector<std::string_view> ids;
  for (const Level& l : LEVELS) ids.push_back(l.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"tiny", "base", "small", "parakeet", "turbo", "large"}));
  // These levels carry no VRAM figure; "parakeet" also has no model name, while "turbo" names one.
  for (const char* id : {"tiny", "base", "parakeet"}) EXPECT_FALSE(find_level(id)->vram.has_value()) << id;
  EXPECT_FALSE(find_level("parakeet")->model.has_value());
  EXPECT_EQ(*find_level("turbo")->model, "large-v3-turbo");
  EXPECT_EQ(*find_level("large")->vram, 4.5);
  EXPECT_EQ(find_level("Large"), nullptr);
}

TEST(Languages, TwentyOneRowsElevenEuropean) {
  EXPECT_EQ(LANGUAGES.size(), 21u);
  int euro = 0;
  std::set<std::string_view> codes;
  for (const Language& l : LANGUAGES) {
    euro += l.euro;
    EXPECT_NE(l.lcid, 0) << l.code;
    codes.insert(l.code);
  }
  // Eleven of the 21 rows have the euro flag, and the set of codes shows that no code repeats.
  EXPECT_EQ(euro, 11);
  EXPECT_EQ(codes.size(), 21u);
  EXPECT_EQ(find_language("zh")->tag, ">>cmn_Hans<<");
  EXPECT_EQ(find_language("EN"), nullptr);
}

TEST(Languages, CloudLanguagesAndPairsWithoutModel) {
  EXPECT_TRUE(in_langs("es"));
  EXPECT_TRUE(in_langs("en"));
  EXPECT_FALSE(in_langs("fr"));
  // no_model depends on direction: "en-so" is listed while "so-en" is not.
  EXPECT_TRUE(no_model("en-so"));
  EXPECT_FALSE(no_model("so-en"));
}

TEST(Tags, SortedCodeList) {
  EXPECT_EQ(support::text::join(TAGS(), " "),
            "ara arb ary arz cmn deu eng fas fra hak hin ita jpn kor lzh nan nld pes pob pol por prs "
            "ron rus som spa swa tgl ukr vie wuu yue zho");
}

TEST(Tags, EchoedTagsAreRemoved) {
  struct Case { std::string in; std::string out; };
  // A known code in its exact case is removed whether it is wrapped in >>…<<, U+2047 or <unk>,
  // padded with spaces, or half-wrapped; an unknown or wrongly cased code stays. Text around a
  // removed tag is joined by one plain space, even when the gap held a non-breaking or ideographic
  // space.
  for (const Case& c : std::vector<Case>{
           {">>pob<<", ""},
           {"\u2047 cmn_Hans \u2047", ""},
           {"<unk>spa<unk>", ""},
           {">> eng <<", ""},
           {">>ron\u2047", ""},
           {">>xyz<<", ">>xyz<<"},
           {">>Spa<<", ">>Spa<<"},
           {">>cmn_hans<<", ">>cmn_hans<<"},
           {"Hola >>pob<< mundo", "Hola mundo"},
           {"a<unk>por<unk>b", "a b"},
           {"x\u00a0>>spa<<\u3000y", "x y"},
       }) {
    EXPECT_EQ(remove_tag_echo(c.in), c.out) << c.in;
  }
}

// Eight threads ask for the same pair at once and all get the same mutex address; the reversed
// pair gets a different one, so each direction has its own lock.
TEST(FetchLocks, OneLockPerPairForEveryThread) {
  std::vector<std::mutex*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &fetch_lock("es-en"); });
  for (auto& t : threads) t.join();
  for (auto* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_NE(&fetch_lock("en-es"), seen[0]);
}

}  // namespace
}  // namespace vorlang
