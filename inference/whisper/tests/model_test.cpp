// The whole transcription path on small random-weight models: the text is meaningless, but
// detection, forced languages, decoding options and long audio go through whisper.cpp for real.
#include "inference/whisper/model.h"

#include <gtest/gtest.h>

#include <numeric>

#include "inference/whisper/errors.h"
#include "inference/whisper/tests/test_models.h"
#include "support/testing/temp_dir.h"

namespace inference::whisper {
namespace {

using testing::noise;
using testing::tiny_model;

// Random weights never choose to stop; a cap keeps each decode short.
constexpr int MAX_TOKENS = 6;

class WhisperModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { model_ = Model::load(tiny_model(), {.threads = 2}).release(); }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  static Model* model_;
};
Model* WhisperModelTest::model_ = nullptr;

TEST_F(WhisperModelTest, DetectsTheLanguageAndDecodes) {
  const auto result = model_->transcribe(noise(2.0), {.max_tokens = MAX_TOKENS});

  const auto& probs = result.info.all_language_probs;
  ASSERT_EQ(probs.size(), 99u);  // a multilingual model before large-v3
  const double sum = std::accumulate(probs.begin(), probs.end(), 0.0,
                                     [](double total, const auto& p) { return total + p.probability; });
  EXPECT_NEAR(sum, 1.0, 1e-3);
  for (size_t i = 1; i < probs.size(); ++i) EXPECT_GE(probs[i - 1].probability, probs[i].probability);
  EXPECT_EQ(result.info.language, probs.front().language);
  EXPECT_FLOAT_EQ(result.info.language_probability, probs.front().probability);

  ASSERT_FALSE(result.segments.empty());
  for (const auto& segment : result.segments) {
    EXPECT_FALSE(segment.text.empty());
    EXPECT_GE(segment.no_speech_prob, 0.0f);
    EXPECT_LE(segment.no_speech_prob, 1.0f);
    EXPECT_LE(segment.avg_logprob, 0.0f);
  }
}

TEST_F(WhisperModelTest, HonoursAForcedLanguage) {
  const auto detected = model_->transcribe(noise(2.0), {.temperature = 0.0f, .max_tokens = MAX_TOKENS});
  // A language the detection did not choose, so the result cannot come from detection.
  const std::string forced = detected.info.language == "es" ? "de" : "es";

  const auto result = model_->transcribe(noise(2.0), {.language = forced, .temperature = 0.0f, .max_tokens = MAX_TOKENS});

  EXPECT_EQ(result.info.language, forced);
  EXPECT_FLOAT_EQ(result.info.language_probability, 1.0f);
  EXPECT_TRUE(result.info.all_language_probs.empty());
  EXPECT_FALSE(result.segments.empty());
}

TEST_F(WhisperModelTest, DecodesWithEveryBeamSizeAndTemperature) {
  struct Case {
    int beam;
    std::optional<float> temperature;
  };
  for (const Case c : {Case{1, 0.0f}, Case{2, std::nullopt}, Case{5, 0.0f}, Case{1, 0.7f}}) {
    SCOPED_TRACE(c.beam);
    const auto result = model_->transcribe(
        noise(1.0), {.language = "en", .beam_size = c.beam, .temperature = c.temperature, .max_tokens = MAX_TOKENS});
    EXPECT_FALSE(result.segments.empty());
  }
}

TEST_F(WhisperModelTest, DecodesAudioLongerThanThirtySecondsWhole) {
  // Without timestamps each 30 s window gives one segment: 65 s means three windows.
  const auto result = model_->transcribe(noise(65.0), {.language = "en", .temperature = 0.0f, .max_tokens = 2});
  EXPECT_EQ(result.segments.size(), 3u);
}

TEST_F(WhisperModelTest, ShortAndEmptyAudioAreDecodedAsPaddedSilence) {
  for (double seconds : {0.0, 0.05, 0.5}) {
    SCOPED_TRACE(seconds);
    EXPECT_NO_THROW(model_->transcribe(noise(seconds), {.temperature = 0.0f, .max_tokens = 2}));
  }
}

TEST_F(WhisperModelTest, RefusesUnusableOptions) {
  EXPECT_THROW(model_->transcribe(noise(1.0), {.language = "xx"}), TranscribeError);
  EXPECT_THROW(model_->transcribe(noise(1.0), {.language = ""}), TranscribeError);
  EXPECT_THROW(model_->transcribe(noise(1.0), {.beam_size = 0}), TranscribeError);
}

TEST(WhisperModelLoad, LoadsEightBitWeights) {
  support::testing::TempDir dir;
  testing::make_model(dir / "q8.bin", {"--ftype", "q8_0"});
  const auto model = Model::load(dir / "q8.bin", {.threads = 1});
  EXPECT_FALSE(model->on_gpu());
  EXPECT_FALSE(model->transcribe(noise(1.0), {.language = "fr", .max_tokens = 2}).segments.empty());
}

TEST(WhisperModelLoad, EnglishOnlyModelsAlwaysHearEnglish) {
  support::testing::TempDir dir;
  testing::make_model(dir / "en.bin", {"--vocab", "51864"});
  const auto model = Model::load(dir / "en.bin", {.threads = 1});
  EXPECT_FALSE(model->multilingual());
  const auto result = model->transcribe(noise(1.0), {.temperature = 0.0f, .max_tokens = 2});
  EXPECT_EQ(result.info.language, "en");
  EXPECT_FLOAT_EQ(result.info.language_probability, 1.0f);
  EXPECT_THROW(model->transcribe(noise(1.0), {.language = "es"}), TranscribeError);
}

TEST(WhisperModelLoad, ACardThatThisBuildCannotUseIsReported) {
  EXPECT_THROW(Model::load(tiny_model(), {.device = DeviceKind::Cuda, .device_index = 0}), GpuUnavailable);
}

}  // namespace
}  // namespace inference::whisper
