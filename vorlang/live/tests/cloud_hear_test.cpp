// Final phrases heard by the cloud recogniser: its language and text make the line, a Spanish
// phrase carries its English rendering and key terms and goes to no translator, an English one is
// translated like a local recognition, and an answer without a usable language or text is dropped.
#include <gtest/gtest.h>

#include "support/testing/temp_dir.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/live/testing/fake_host.h"

namespace vorlang::live {
namespace {

using recognition::HearAnswer;
using testing::FakeHost;
using testing::ScriptedSource;

// Its glossary knows one Spanish word.
class GlossaryHost : public FakeHost {
 public:
  std::vector<Term> glossary_find(const std::string& text) override {
    if (text.find("receta") == std::string::npos) return {};
    return {{"receta", "prescription", ""}};
  }
};

class CloudHearTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.dir = dir.path();
    host.cloud = [this](recognition::Pcm16 audio, const std::vector<std::string>& context) {
      heard.push_back({audio.size(), context});
      HearAnswer a = answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      return a;
    };
    pipeline = std::make_shared<LivePipeline>(host);
    host.calls = &pipeline->calls();
    inp = std::make_shared<Input>(0, std::make_shared<ScriptedSource>("room", RATE), 0, std::vector<int>{0});
    pipeline->inputs().install({inp});
    call = pipeline->calls().start();
  }
  void TearDown() override { pipeline->calls().end(); }
  void hear(int64_t seq, double t0, double t1) { pipeline->worker().hear(testing::phrase_item(inp, seq, t0, t1, call)); }

  struct Request {
    std::size_t samples;
    std::vector<std::string> context;
  };
  support::testing::TempDir dir;
  GlossaryHost host;
  std::vector<HearAnswer> answers;
  std::vector<Request> heard;
  std::shared_ptr<LivePipeline> pipeline;
  std::shared_ptr<Input> inp;
  std::shared_ptr<Call> call;
};

TEST_F(CloudHearTest, ASpanishPhraseCarriesItsEnglishAndTermsAndGoesToNoTranslator) {
  answers = {{"es",
              "Necesito la receta, güey",
              "I need the prescription, dude",
              {{"güey", "dude", "Mexican slang"}, {"", "ignored", ""}}}};
  hear(1, 0.0, 2.0);
  const auto lines = pipeline->lines().views();
  ASSERT_EQ(lines.size(), 1u);
  const LineData& line = lines[0];
  EXPECT_EQ(line.lang, "es");
  EXPECT_EQ(line.text, "Necesito la receta, güey");
  EXPECT_EQ(line.translation, "I need the prescription, dude");
  EXPECT_EQ(line.target, "en");
  EXPECT_EQ(line.translations, support::Json({{"en", "I need the prescription, dude"}}));
  EXPECT_EQ(line.audio, nullptr);  // its English came from the cloud: nothing to join it with
  EXPECT_EQ(line.terms, support::Json::parse(R"([{"es":"receta","en":"prescription","note":""},
                                                {"es":"güey","en":"dude","note":"Mexican slang"}])"));
  EXPECT_EQ(host.tr->calls.load(), 0);
  ASSERT_EQ(host.events_of("line").size(), 1u);
  EXPECT_EQ(host.events_of("line")[0]["translation"], "I need the prescription, dude");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].samples, 2u * RATE);
  EXPECT_TRUE(heard[0].context.empty());
}

TEST_F(CloudHearTest, AnEnglishPhraseIsTranslatedLikeALocalOne) {
  answers = {{"es", "Hola.", "Hello.", {}}, {"en", "", "How are you?", {{"bien", "well", ""}}}};
  hear(1, 0.0, 1.0);
  hear(2, 1.5, 2.5);
  const auto lines = pipeline->lines().views();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].lang, "en");
  EXPECT_EQ(lines[1].text, "How are you?");
  EXPECT_EQ(lines[1].translation, "es:How are you?");
  EXPECT_TRUE(lines[1].terms.empty());  // terms come with a Spanish phrase only
  EXPECT_NE(lines[1].audio, nullptr);
  EXPECT_EQ(host.tr->calls.load(), 1);
  // The recent transcript goes with each phrase.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].context, (std::vector<std::string>{"Ana: Hola."}));
}

TEST_F(CloudHearTest, AnAnswerWithoutAUsableLanguageOrTextIsDropped) {
  struct Case {
    const char* name;
    HearAnswer answer;
  };
  int64_t seq = 0;
  for (const Case& c : std::initializer_list<Case>{
           {"no speech", {"none", "", "", {}}},
           {"a language other than the two", {"fr", "", "Bonjour", {}}},
           {"no language", {"", "", "Hello", {}}},
           {"Spanish without its text", {"es", "", "Hello", {}}},
           {"English without its text", {"en", "Hola", "", {}}},
       }) {
    answers = {c.answer};
    ++seq;
    hear(seq, static_cast<double>(seq) * 3.0, static_cast<double>(seq) * 3.0 + 1.0);
    const auto drops = host.events_of("drop");
    ASSERT_FALSE(drops.empty()) << c.name;
    EXPECT_EQ(drops.back()["seq"], seq) << c.name;
  }
  EXPECT_TRUE(pipeline->lines().views().empty());
  EXPECT_TRUE(host.events_of("line").empty());
  EXPECT_EQ(host.tr->calls.load(), 0);
}

// The cloud recogniser never joins phrases: a speaker's unfinished line stays as it was, and the
// new line takes over as the one that keeps audio.
TEST_F(CloudHearTest, PhrasesAreNeverJoined) {
  answers = {{"en", "", "and then", {}}, {"en", "", "we left.", {}}};
  hear(1, 0.0, 1.0);
  hear(2, 1.2, 2.0);
  const auto lines = pipeline->lines().views();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "and then");
  EXPECT_EQ(lines[0].parts, (std::vector<int64_t>{1}));
  EXPECT_EQ(lines[0].audio, nullptr);
  EXPECT_NE(lines[1].audio, nullptr);
  EXPECT_TRUE(host.events_of("drop").empty());
}

}  // namespace
}  // namespace vorlang::live
