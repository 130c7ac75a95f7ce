#include "vorlang/app/preparation.h"

#include <gtest/gtest.h>

#include "support/testing/log_capture.h"

namespace vorlang {
namespace {

using Steps = std::vector<std::string>;

TEST(StartLevel, ParakeetGivesWayOnlyForNonEuropeanCalls) {
  struct Case {
    LevelChoice choice;
    std::vector<std::string> langs;
    std::string level;
  };
  const Steps cpu{"tiny", "base", "parakeet", "turbo"};
  const Case cases[] = {
      {{cpu, "parakeet", "parakeet"}, {"en", "ja"}, "base"},
      {{cpu, "parakeet", "turbo"}, {"en", "ja"}, "turbo"},          // the default, when not Parakeet
      {{{"tiny", "parakeet", "turbo"}, "parakeet", "parakeet"}, {"en", "ja"}, "turbo"},  // no "base": the last
      {{{"parakeet"}, "parakeet", "parakeet"}, {"en", "ja"}, "parakeet"},  // nothing else usable
      {{cpu, "parakeet", "parakeet"}, {"en", "es", "uk"}, "parakeet"},    // every language European
      {{cpu, "turbo", "parakeet"}, {"en", "ja"}, "turbo"},
      {{cpu, "nope", "parakeet"}, {"ja"}, "nope"},  // a level the table does not list has no engine
  };
  for (const auto& c : cases) EXPECT_EQ(start_level(c.choice, c.langs), c.level) << c.choice.chosen;
}

struct FakePreparation : Preparation {
  Steps steps;
  std::map<std::string, std::string> keys;
  bool local_missing = false;
  bool cloud_library_missing = false;
  LevelChoice choice{{"tiny", "base"}, "base", "base"};
  bool forced = false;
  std::string advice;

  void cuda_setup() override { steps.push_back("cuda"); }
  std::map<std::string, std::string> load_env() override { return keys; }
  void make_local_translator() override {
    steps.push_back("local");
    if (local_missing) throw TranslatorUnavailable("/models/es-en lacks model.bin");
  }
  void make_cloud_translator(const std::string& key) override {
    steps.push_back("claude " + key);
    if (cloud_library_missing) throw TranslatorUnavailable("no client library");
  }
  void make_cloud_recogniser(const std::string& key) override { steps.push_back("gemini " + key); }
  LevelChoice make_hardware() override {
    steps.push_back("hardware");
    return choice;
  }
  bool forced_whisper_model() override { return forced; }
  std::vector<std::string> call_languages() override { return {"es", "en"}; }
  void make_recogniser(const std::string& level) override { steps.push_back("ear " + level); }
  std::string attach() override {
    steps.push_back("attach");
    return "label";
  }
  void after_attach(bool local) override { steps.push_back(local ? "after local" : "after cloud"); }
  std::string models_advice(bool translation) override { return translation ? advice : "wrong question"; }
};

Options with_engine(const std::string& engine) {
  Options options;
  options.engine = engine;
  return options;
}

TEST(Preparation, BuildsTranslatorsThenTheRecogniserThenAttaches) {
  support::testing::LogCapture log;
  FakePreparation preparation;
  preparation.keys = {{"ANTHROPIC_API_KEY", "k1"}};
  EXPECT_EQ(prepare(with_engine("auto"), preparation, "/data/.env"), "label");
  EXPECT_EQ(preparation.steps, (Steps{"cuda", "local", "claude k1", "hardware", "ear base", "attach", "after local"}));
  EXPECT_FALSE(log.contains("k1"));  // keys are never logged
}

TEST(Preparation, MissingPiecesAndTheirTexts) {
  struct Case {
    const char* name;
    std::string engine;
    std::map<std::string, std::string> keys;
    bool local_missing;
    bool cloud_library_missing;
    bool no_levels;
    bool forced;
    std::string error;  // empty: the start goes on
  };
  const Case cases[] = {
      {"gemini without a key", "gemini", {}, false, false, false, false,
       "Put GEMINI_API_KEY=... in /data/.env to hear with Gemini."},
      {"gemini without translators", "gemini", {{"GEMINI_API_KEY", "g"}}, true, false, false, false, ""},
      {"local without translators", "local", {}, true, false, false, false, TRANSLATION_MISSING},
      {"cloud translator library missing", "auto", {{"ANTHROPIC_API_KEY", "k"}}, true, true, false, false,
       TRANSLATION_MISSING},
      {"cloud translator only", "auto", {{"ANTHROPIC_API_KEY", "k"}}, true, false, false, false, ""},
      {"no level", "auto", {}, false, false, true, false, NO_SPEECH_MODEL},
      {"no level but a forced model", "auto", {}, false, false, true, true, ""},
  };
  for (const auto& c : cases) {
    support::testing::LogCapture log;
    FakePreparation preparation;
    preparation.keys = c.keys;
    preparation.local_missing = c.local_missing;
    preparation.cloud_library_missing = c.cloud_library_missing;
    preparation.forced = c.forced;
    if (c.no_levels) preparation.choice = {};
    std::string error;
    try {
      prepare(with_engine(c.engine), preparation, "/data/.env");
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(log.contains("WARNING local translation unavailable: /models/es-en lacks model.bin"), c.local_missing)
        << c.name;
    EXPECT_FALSE(log.contains("client library")) << c.name;
  }
}

// A first start without translation models fails before the recogniser, whose first download is
// large, and says how the models are fetched: that fetch is the one remedy it gives, since
// installing the program again leaves the data folder's models as they were.
TEST(Preparation, WithoutTranslatorsTheRecogniserIsNotMadeAndTheFetchIsExplained) {
  support::testing::LogCapture log;
  FakePreparation preparation;
  preparation.local_missing = true;
  preparation.advice = "Missing in /m: everything. Fetch them with: fetchery";
  std::string error;
  try {
    prepare(with_engine("local"), preparation, "/data/.env");
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "The translation models are missing. Missing in /m: everything. Fetch them with: fetchery");
  EXPECT_EQ(preparation.steps, (Steps{"cuda", "local"}));
}

}  // namespace
}  // namespace vorlang
