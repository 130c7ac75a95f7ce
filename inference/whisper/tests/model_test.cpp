// The whole transcription path on small random-weight models: the text is meaningless, but
// detection, forced languages, decoding options and long audio go through whisper.cpp for real.
#include "inference/whisper/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stop_token>

#include "inference/whisper/errors.h"
#include "inference/whisper/tests/test_models.h"
#include "support/testing/log_capture.h"
#include "support/testing/read_calls.h"

namespace inference::whisper {
namespace {

using testing::noise;
using testing::tiny_model;

// Random weights never choose to stop; a cap keeps each decode short.
constexpr int MAX_TOKENS = 6;

// A model that takes every window for silence and finds every text token about equally likely
// (each has log-probability close to -log(50257)).
const std::filesystem::path& silence_model() {
  static const std::filesystem::path path = testing::built_model("silence");
  return path;
}

// One model, loaded once, for every test of a suite.
template <const std::filesystem::path& (*file)()>
class SharedModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { model_ = Model::load(file(), {.threads = 2}).release(); }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  static inline Model* model_ = nullptr;
};
using WhisperModelTest = SharedModel<tiny_model>;
using WhisperSilenceTest = SharedModel<silence_model>;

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

TEST_F(WhisperModelTest, AStoppedDecodeGivesUpAndTheModelDecodesOn) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(model_->transcribe(noise(2.0), {.language = "en", .temperature = 0.0f, .max_tokens = MAX_TOKENS,
                                               .stop = stop.get_token()}),
               inference::Stopped);
  EXPECT_FALSE(model_->transcribe(noise(2.0), {.language = "en", .temperature = 0.0f, .max_tokens = MAX_TOKENS})
                   .segments.empty());
}

// whisper.cpp says a call stopped on request failed to encode or decode; that stop is the
// caller's own and no error, while a call that fails on its own is logged with its cause.
TEST_F(WhisperModelTest, OnlyAFailureNotAStopIsLoggedAsAnError) {
  support::testing::LogCapture log;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(
      model_->transcribe(noise(2.0),
                         {.language = "en", .temperature = 0.0f, .max_tokens = MAX_TOKENS, .stop = stop.get_token()}),
      inference::Stopped);
  EXPECT_EQ(log.text().find(" ERROR "), std::string::npos) << log.text();
  EXPECT_TRUE(log.contains(" DEBUG whisper.cpp, stopped on request: whisper_full_with_state: failed to "))
      << log.text();

  // whisper.cpp runs at most eight decoders: a beam of nine fails in whisper.cpp itself.
  EXPECT_THROW(
      model_->transcribe(noise(2.0), {.language = "en", .beam_size = 9, .temperature = 0.0f, .max_tokens = MAX_TOKENS}),
      TranscribeError);
  EXPECT_TRUE(log.contains(" ERROR whisper.cpp: whisper_full_with_state: too many decoders requested (9), max = 8\n"))
      << log.text();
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

// Detection decodes in the language detected last and detects from that same encoder pass,
// decoding again only when the language differs: after a phrase detected in either language, the
// result is the one of a model that detects first (a fresh one).
// Detection from a fresh model and after phrases in the same or another language, with the whole
// window or a fitted audio context encoded.
void expect_detection_ignores_the_language_before(bool fit) {
  // One thread each: ggml's sums, and so the last digits, depend on how many threads share them.
  const auto audio = noise(2.0);
  const TranscribeOptions detect{.temperature = 0.0f, .max_tokens = MAX_TOKENS, .fit_audio_context = fit};
  const auto expected = Model::load(tiny_model(), {.threads = 1})->transcribe(audio, detect);
  // A phrase detected in another language: silence or a tone.
  std::vector<float> other_phrase(SAMPLE_RATE, 0.0f);
  auto probe = Model::load(tiny_model(), {.threads = 1});
  if (probe->transcribe(other_phrase, detect).info.language == expected.info.language)
    for (size_t i = 0; i < other_phrase.size(); ++i) other_phrase[i] = 0.5f * std::sin(0.05f * float(i));
  const std::string other = probe->transcribe(other_phrase, detect).info.language;
  ASSERT_NE(other, expected.info.language) << "no phrase detected in another language";

  for (const std::vector<float>* before : {&audio, static_cast<const std::vector<float>*>(&other_phrase)}) {
    const bool same = before == &audio;
    SCOPED_TRACE(same ? "after the same language" : "after another language");
    auto model = Model::load(tiny_model(), {.threads = 1});
    model->transcribe(*before, detect);
    const auto got = model->transcribe(audio, detect);

    testing::expect_same_transcription(got, expected);
    // One decode when the language was guessed right, a second one when it was not (a fresh
    // model guesses English for a fitted window, so its passes are no measure).
    EXPECT_EQ(got.info.decode_passes, (fit ? 1 : expected.info.decode_passes) * (same ? 1 : 2));
  }
}

TEST(WhisperDetection, TheLanguageDetectedBeforeDoesNotChangeTheResult) {
  expect_detection_ignores_the_language_before(false);
}

TEST(WhisperDetection, TheLanguageDetectedBeforeDoesNotChangeTheResultOfAFittedWindow) {
  expect_detection_ignores_the_language_before(true);
}

TEST(WhisperDetection, AModelMadeForOneLanguageDetectsItSurely) {
  // The benchmarks' models: detection as clear as a real model's, whatever the audio.
  const auto model = Model::load(testing::built_model("spanish"), {.threads = 2});
  for (const double seconds : {1.0, 6.0}) {
    const auto result = model->transcribe(noise(seconds), {.temperature = 0.0f, .max_tokens = MAX_TOKENS});
    EXPECT_EQ(result.info.language, "es");
    EXPECT_GT(result.info.language_probability, 0.99f);
    EXPECT_FALSE(result.segments.empty());
  }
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
  const TranscribeOptions refused[] = {
      {.language = "xx"},         {.language = ""},           {.beam_size = 0},
      {.temperature = -0.1f},     {.temperature = 1.5f},      {.max_tokens = -1},
  };
  for (const auto& options : refused) {
    EXPECT_THROW(model_->transcribe(noise(1.0), options), inference::InvalidOptions);
  }
  for (const LoadOptions& options : {LoadOptions{.threads = 0}, LoadOptions{.device_index = -1}}) {
    EXPECT_THROW(Model::load(tiny_model(), options), inference::InvalidOptions);
  }
}

TEST_F(WhisperModelTest, FallbackRetriesAreBoundedPerWindow) {
  // Random weights make every decode look like a failure, so each window uses every pass.
  const TranscribeOptions once{.language = "en", .temperature = 0.0f, .max_tokens = MAX_TOKENS};
  const TranscribeOptions fallback{.language = "en", .max_tokens = MAX_TOKENS};
  for (const double seconds : {2.0, 45.0}) {
    SCOPED_TRACE(seconds);
    const int windows = seconds > 30.0 ? 2 : 1;
    const auto single = model_->transcribe(noise(seconds), once);
    EXPECT_EQ(single.info.decode_passes, windows);

    const auto retried = model_->transcribe(noise(seconds), fallback);
    EXPECT_EQ(retried.info.decode_passes, windows * MAX_DECODE_PASSES);
    EXPECT_GT(retried.info.decoder_steps, single.info.decoder_steps);
    EXPECT_LE(retried.info.decoder_steps, MAX_DECODE_PASSES * single.info.decoder_steps);
    EXPECT_EQ(retried.segments.size(), size_t(windows));
  }
}

TEST_F(WhisperModelTest, BeamRetriesCostNoMoreThanTheBeam) {
  const auto beam = model_->transcribe(noise(2.0), {.language = "en", .beam_size = 5, .temperature = 0.0f,
                                                    .max_tokens = MAX_TOKENS});
  const auto retried = model_->transcribe(noise(2.0), {.language = "en", .beam_size = 5, .max_tokens = MAX_TOKENS});
  EXPECT_EQ(retried.info.decode_passes, MAX_DECODE_PASSES);
  EXPECT_LE(retried.info.decoder_steps, MAX_DECODE_PASSES * beam.info.decoder_steps);
}

TEST(WhisperModelLoad, LoadsEightBitWeights) {
  const auto model = Model::load(testing::built_model("q8"), {.threads = 1});
  EXPECT_FALSE(model->on_gpu());
  EXPECT_FALSE(model->transcribe(noise(1.0), {.language = "fr", .max_tokens = 2}).segments.empty());
}

TEST(WhisperModelLoad, EnglishOnlyModelsAlwaysHearEnglish) {
  const auto model = Model::load(testing::built_model("english"), {.threads = 1});
  EXPECT_FALSE(model->multilingual());
  const auto result = model->transcribe(noise(1.0), {.temperature = 0.0f, .max_tokens = 2});
  EXPECT_EQ(result.info.language, "en");
  EXPECT_FLOAT_EQ(result.info.language_probability, 1.0f);

  // Asked for another language, as the start-up warm-up asks for "es": still English.
  for (const char* language : {"es", "en", "de"}) {
    SCOPED_TRACE(language);
    const auto forced = model->transcribe(noise(1.0), {.language = language, .temperature = 0.0f, .max_tokens = 2});
    EXPECT_EQ(forced.info.language, "en");
    EXPECT_FALSE(forced.segments.empty());
  }
}

TEST_F(WhisperSilenceTest, SegmentsTakenForSilenceStillComeBack) {
  for (int decode = 0; decode < 2; ++decode) {  // the first and a later decode of the model
    SCOPED_TRACE(decode);
    const auto result = model_->transcribe(noise(2.0), {.language = "en", .temperature = 0.0f, .max_tokens = 3});
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_GT(result.segments[0].no_speech_prob, 0.99f);
    EXPECT_LT(result.segments[0].avg_logprob, -1.0f);
  }
}

TEST_F(WhisperSilenceTest, LikelySilenceIsNotRetried) {
  const auto result = model_->transcribe(noise(2.0), {.language = "en", .max_tokens = 3});
  EXPECT_EQ(result.info.decode_passes, 1);
}

TEST_F(WhisperSilenceTest, TheEndOfTextCountsInTheMeanLogProbability) {
  // The cap forces the end after `cap` text tokens, with log-probability 0: the mean over the
  // text and its end is cap / (cap + 1) of what one text token has, about -log(50257) (a few
  // suppressed symbols make it a little higher).
  for (const int cap : {1, 2, 5}) {
    SCOPED_TRACE(cap);
    const auto result = model_->transcribe(noise(2.0), {.language = "en", .temperature = 0.0f, .max_tokens = cap});
    ASSERT_EQ(result.segments.size(), 1u);
    const double per_token = result.segments[0].avg_logprob * (cap + 1) / cap;
    EXPECT_NEAR(per_token, -std::log(50257.0), 0.15);
  }
}

// The model the program's tests run on: every decode, at any temperature and without a cap,
// holds three words, so no pass runs to the length limit.
TEST(WhisperModelLoad, TheBriefModelEndsItsTextAfterThreeTokens) {
  const auto model = Model::load(testing::built_model("brief"), {.threads = 2});
  for (const std::optional<float> temperature : {std::optional<float>(), std::optional<float>(0.8f)}) {
    SCOPED_TRACE(temperature.value_or(-1.0f));
    const auto result = model->transcribe(noise(2.0), {.temperature = temperature});
    ASSERT_EQ(result.segments.size(), 1u);
    const std::string& text = result.segments[0].text;
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 3) << text;
    EXPECT_LE(result.info.decoder_steps, 2 * MAX_DECODE_PASSES * 4);  // a detected language may decode twice
  }
}

// whisper.cpp asks for a model a few bytes at a time (the tiny model's 50,000 tokens twice each):
// those come from blocks of the file, so a load makes fewer reads than the file has pages.
TEST(WhisperModelLoad, AModelIsReadInBlocks) {
  Model::load(tiny_model(), {.threads = 1});  // the first load also loads ggml's modules
  const auto pages = std::filesystem::file_size(tiny_model()) / 4096;
  const long before = support::testing::read_calls();
  const auto model = Model::load(tiny_model(), {.threads = 1});
  EXPECT_LT(support::testing::read_calls() - before, static_cast<long>(pages));
  EXPECT_FALSE(model->transcribe(noise(1.0), {.language = "fr", .max_tokens = 2}).segments.empty());
}

TEST(WhisperModelLoad, ACardThatThisBuildCannotUseIsReported) {
  EXPECT_THROW(Model::load(tiny_model(), {.device = Device::cuda, .device_index = 0}), GpuUnavailable);
}

}  // namespace
}  // namespace inference::whisper
