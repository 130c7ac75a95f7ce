// The fitted audio context: how many encoder frames a phrase gets, and that windows encoded
// whole and fitted windows of several sizes do not disturb one another's results.
#include <gtest/gtest.h>

#include "inference/whisper/model.h"
#include "inference/whisper/tests/test_models.h"

namespace inference::whisper {
namespace {

using testing::expect_same_transcription;
using testing::noise;

// Two layers: whisper.cpp keeps each decoder layer's encoded audio at an offset that depends on
// the frames encoded, so contexts of different sizes overlap in one state.
const std::filesystem::path& two_layer_model() {
  static const std::filesystem::path path = testing::built_model("two_layers");
  return path;
}

TEST(WhisperAudioContext, CoversThePhraseAndASecondRoundedUpTo256Frames) {
  constexpr size_t SAMPLES_PER_FRAME = SAMPLE_RATE / 50;
  const struct {
    size_t samples;
    int frames;
  } cases[] = {
      {0, 256},
      {SAMPLE_RATE, 256},
      {206 * SAMPLES_PER_FRAME, 256},      // 4.12 s and the margin: 256 exactly
      {206 * SAMPLES_PER_FRAME + 1, 512},  // a sample more starts a 207th frame
      {10 * SAMPLE_RATE, 768},
      {974 * SAMPLES_PER_FRAME, 1024},   // 19.48 s: the longest fitted phrase
      {974 * SAMPLES_PER_FRAME + 1, 0},  // longer: the whole window
      {30 * SAMPLE_RATE, 0},
      {65 * SAMPLE_RATE, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(fitted_audio_frames(c.samples), c.frames) << c.samples;
}

TEST(WhisperAudioContext, WholeAndFittedWindowsKeepTheirOwnResults) {
  // One thread: ggml's sums, and so the last digits, depend on how many threads share them.
  const TranscribeOptions whole{.language = "en", .temperature = 0.0f, .max_tokens = 6};
  TranscribeOptions fitted = whole;
  fitted.fit_audio_context = true;
  const auto short_phrase = noise(2.0);  // 256 frames
  const auto long_phrase = noise(12.0);  // 768 frames: the second layer's reach past frame 1500
  const auto fresh = [&](const std::vector<float>& audio, const TranscribeOptions& options) {
    return Model::load(two_layer_model(), {.threads = 1})->transcribe(audio, options);
  };
  const auto whole_short = fresh(short_phrase, whole);
  const auto fitted_short = fresh(short_phrase, fitted);
  const auto fitted_long = fresh(long_phrase, fitted);
  EXPECT_EQ(fitted_long.segments.size(), 1u);  // one window, however few frames encode it
  // The encoder attends over every frame it is given, so a fitted context changes the scores.
  EXPECT_NE(fitted_short.segments.at(0).avg_logprob, whole_short.segments.at(0).avg_logprob);

  const auto model = Model::load(two_layer_model(), {.threads = 1});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    expect_same_transcription(model->transcribe(long_phrase, fitted), fitted_long);
    expect_same_transcription(model->transcribe(short_phrase, fitted), fitted_short);
    expect_same_transcription(model->transcribe(short_phrase, whole), whole_short);
  }
}

TEST(WhisperAudioContext, LongAudioIsEncodedWhole) {
  const auto audio = noise(25.0);
  const TranscribeOptions whole{.language = "en", .temperature = 0.0f, .max_tokens = 2};
  TranscribeOptions fitted = whole;
  fitted.fit_audio_context = true;
  const auto model = Model::load(two_layer_model(), {.threads = 1});
  const auto expected = model->transcribe(audio, whole);
  model->transcribe(noise(12.0), fitted);
  expect_same_transcription(model->transcribe(audio, fitted), expected);
}

}  // namespace
}  // namespace inference::whisper
