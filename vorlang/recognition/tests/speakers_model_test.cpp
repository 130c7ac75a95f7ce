// Speaker identification on the real embedding extractor, with a generated random model.
#include <gtest/gtest.h>

#include <cmath>

#include "support/testing/temp_dir.h"
#include "vorlang/recognition/speakers.h"
#include "vorlang/recognition/tests/generated_models.h"

namespace vorlang::recognition {
namespace {

using namespace testing;

std::vector<SpeakerConfig> two() { return {{"room", "auto"}, {"room", "auto"}}; }

TEST(SpeakersOnModel, EmbeddingMatchesTheReference) {
  Speakers speakers(two(), open_voice_embedder(onnx_models() / "speaker_wespeaker.onnx", 2));
  ASSERT_TRUE(speakers.has_extractor());
  const auto audio = onnx_audio();
  const auto emb = speakers.embed(audio);
  ASSERT_TRUE(emb.has_value());
  // The reference embedding of the same audio (before 16-bit rounding), made unit length.
  const auto expected = onnx_expected()["speaker_wespeaker"]["embedding"].get<std::vector<double>>();
  ASSERT_EQ(emb->size(), expected.size());
  double length = 0.0;
  for (double v : expected) length += v * v;
  length = std::sqrt(length);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR((*emb)[i], expected[i] / length, 2e-3) << i;
}

TEST(SpeakersOnModel, TheSameVoiceStaysWithItsSpeaker) {
  Speakers speakers(two(), open_voice_embedder(onnx_models() / "speaker_wespeaker.onnx", 2));
  const auto audio = onnx_audio();
  EXPECT_EQ(speakers.identify(1, audio, 0.001), 0);
  EXPECT_EQ(speakers.identify(2, audio, 0.001), 0);
  EXPECT_TRUE(speakers.centroid(0).has_value());
  EXPECT_FALSE(speakers.centroid(1).has_value());
}

TEST(SpeakersOnModel, NoExtractorWithoutModelOrSecondSpeaker) {
  support::testing::TempDir dir;
  EXPECT_EQ(open_voice_embedder(dir / "speaker.onnx", 2), nullptr);
  EXPECT_EQ(open_voice_embedder(onnx_models() / "speaker_wespeaker.onnx", 1), nullptr);
  EXPECT_ANY_THROW(open_voice_embedder(onnx_models() / "garbage.onnx", 2));
}

}  // namespace
}  // namespace vorlang::recognition
