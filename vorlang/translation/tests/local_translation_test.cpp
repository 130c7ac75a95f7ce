/*
 * Checks sentence splitting, then LocalMT against the fixture's runtime, whose models answer in
 * upper case. Each model records the token batches it receives in `seen()`, and `loads()` and
 * `installs()` record which pairs were loaded, on which card, and which were fetched. So each test
 * checks both the returned text and what reached the models.
 */
#include <gtest/gtest.h>

#include "vorlang/translation/local_mt.h"
#include "vorlang/translation/sentences.h"
#include "vorlang/translation/tests/local_mt_fixture.h"
#include "vorlang/translation/tests/log_capture.h"

namespace vorlang::testing {
namespace {

using Texts = std::vector<std::string>;

TEST(SentenceSplit, CutsAfterEveryEndMark) {
  // Each '.', '!', '?', '。', '！', '？' and '…' ends a sentence, even inside "3.5" or a run like
  // "...". Whitespace around a piece, U+2028 included, is trimmed, inner spaces are kept, and a
  // blank text gives no sentences.
  const std::vector<std::pair<std::string, Texts>> cases{
      {"Hola. ¿Cómo está?", {"Hola.", "¿Cómo está?"}},
      {"Espere... ya", {"Espere.", ".", ".", "ya"}},
      {"Son 3.5 kilos", {"Son 3.", "5 kilos"}},
      {"¡Hola!!", {"¡Hola!", "!"}},
      {"你好。谢谢！", {"你好。", "谢谢！"}},
      {"Bueno…\u2028 sí？ no", {"Bueno…", "sí？", "no"}},
      {"  uno  dos  ", {"uno  dos"}},
      {"a .  . b", {"a .", ".", "b"}},
      {"", {}},
      {" \t\n", {}},
  };
  for (const auto& [text, want] : cases) {
    // Labels any failure with the input it came from.
    SCOPED_TRACE(text);
    EXPECT_EQ(split_sentences(text), want);
  }
}

TEST_F(LocalMTTest, AllSentencesOfALineGoInOneBatch) {
  const auto mt = make();
  EXPECT_EQ(mt->translate("Hola. ¿Cómo está?", "es", "en").text, "HOLA. ¿CÓMO ESTÁ?");
  // Both sentences go to one model run: each sentence is a row, split on spaces into tokens.
  EXPECT_EQ(runtime_->model("es-en@cpu")->seen(), (std::vector<TokenBatch>{{{"Hola."}, {"¿Cómo", "está?"}}}));
}

TEST_F(LocalMTTest, ATargetTagLeadsEverySentenceAndIsRemovedFromTheOutput) {
  const auto mt = make();
  EXPECT_EQ(mt->translate("Hi. Bye", "en", "pt").text, "HI. BYE");
  // The en-pt model gets ">>pob<<" before every sentence's tokens, yet the returned text carries
  // no tag.
  EXPECT_EQ(runtime_->model("en-pt@cpu")->seen(), (std::vector<TokenBatch>{{{">>pob<<", "Hi."}, {">>pob<<", "Bye"}}}));
}

TEST_F(LocalMTTest, OnlyASpanishSourceIsNormalizedByTheGlossary) {
  support::testing::TempDir files;
  // The one-field line "h" does not stop the file from loading. The "hola" row's last field is
  // what the es-en model ends up receiving.
  std::ofstream(files / "glossary.tsv") << "h\nhola\thello\t\tbuenas\n";
  const auto mt = make("", std::make_shared<const Glossary>(std::vector<fs::path>{files / "glossary.tsv"}));
  // Spanish to French runs through English: en-fr receives es-en's output.
  EXPECT_EQ(mt->translate("hola.", "es", "fr").text, "BUENAS.");
  EXPECT_EQ(runtime_->model("es-en@cpu")->seen(), (std::vector<TokenBatch>{{{"buenas."}}}));
  EXPECT_EQ(runtime_->model("en-fr@cpu")->seen(), (std::vector<TokenBatch>{{{"BUENAS."}}}));
  // With an English source the glossary is not applied, so "hola." keeps its word.
  EXPECT_EQ(mt->translate("hola.", "en", "es").text, "HOLA.");
}

TEST_F(LocalMTTest, TargetsAndDirectionsWithoutAModel) {
  install("fr-en");
  const auto mt = make();
  // No target given: English goes to "es" and any other source to "en", so en-es and fr-en are
  // loaded, both without a card.
  EXPECT_EQ(mt->translate("hi", "en").text, "HI");
  EXPECT_EQ(mt->translate("salut", "fr", "").text, "SALUT");
  EXPECT_EQ(runtime_->loads(), (std::vector<Load>{{"en-es", std::nullopt}, {"fr-en", std::nullopt}}));

  // Same source and target: the text comes back as given, spaces included, with no terms.
  const Translation same = mt->translate("  Bonjour.  ", "fr", "fr");
  EXPECT_EQ(same.text, "  Bonjour.  ");
  EXPECT_TRUE(same.terms.empty());

  // Spanish and English are named in the message; an unknown code like "qq" appears as given.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"es", "no Spanish \u2192 Somali translation model"},
      {"en", "no English \u2192 Somali translation model"},
      {"qq", "no qq \u2192 Somali translation model"},
  };
  for (const auto& [src, message] : refused) {
    try {
      mt->translate("hola", src, "so");
      // Reached only when translate did not throw.
      ADD_FAILURE() << src;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST_F(LocalMTTest, AnEmptyLineStillLoadsThePair) {
  const auto mt = make();
  // A blank line yields "" but still installs and loads en-de; its model receives no batch.
  EXPECT_EQ(mt->translate(" \n ", "en", "de").text, "");
  EXPECT_EQ(installer_->installs(), Texts{"en-de"});
  EXPECT_EQ(runtime_->loads(), (std::vector<Load>{{"en-de", std::nullopt}}));
  EXPECT_TRUE(runtime_->model("en-de@cpu")->seen().empty());
}

TEST_F(LocalMTTest, AReplyIsTheTranslationToReadAloud) {
  const auto mt = make();
  const ReplyDraft draft = mt->reply("I will call back.", {"earlier line"});
  // reply defaults to en→es: "formal" is the translation, "simple" stays empty.
  EXPECT_EQ(to_json(draft).dump(), R"({"formal":"I WILL CALL BACK.","simple":"","terms":[]})");
}

TEST_F(LocalMTTest, ACardThatFailsToTranslateHandsTheLineToTheProcessorForGood) {
  LogCapture log;
  runtime_->fail_card_run = true;
  const auto mt = make();
  mt->use(card(0));
  // Waits for the move to card 0 so that both pairs are loaded there before translating.
  mt->wait_for_moves();
  mt->model("en-es");
  EXPECT_EQ(mt->model("es-en")->card, 0);

  // The card run fails, so the line is translated on the CPU. The failure is logged with the
  // runtime's error text, the device becomes the CPU, and the cache keeps only es-en, without a
  // card.
  EXPECT_EQ(mt->translate("hola", "es").text, "HOLA");
  EXPECT_EQ(log.count("translating on the card failed (CUDA failed: " + std::string(107, 'x') + "); on the CPU from now on"), 1u);
  EXPECT_EQ(mt->device().index, std::nullopt);
  EXPECT_EQ(mt->cached(), (std::vector<std::pair<std::string, std::optional<int>>>{{"es-en", std::nullopt}}));

  // Later lines stay on the CPU without a second log line; the CPU model has now seen both lines.
  EXPECT_EQ(mt->translate("otra", "es").text, "OTRA");
  EXPECT_EQ(log.count("translating on the card failed"), 1u);
  EXPECT_EQ(runtime_->model("es-en@cpu")->seen().size(), 2u);
}

}  // namespace
}  // namespace vorlang::testing
