// Speaker identification on the real embedding extractor, with a generated random model.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "support/files.h"
#include "support/testing/log_capture.h"
#include "support/testing/planted.h"
#include "support/testing/temp_dir.h"
#include "vorlang/recognition/speakers.h"
#include "vorlang/recognition/tests/generated_models.h"

namespace vorlang::recognition {
namespace {

using namespace testing;

std::vector<SpeakerConfig> two() { return {{"room", "auto"}, {"room", "auto"}}; }

// The generated models belong to whoever built them, not always to the account running the tests.
std::unique_ptr<VoiceEmbedder> generated_embedder() {
  return open_voice_embedder(onnx_models() / "speaker_wespeaker.onnx", 2, support::Owner::any_account);
}

TEST(SpeakersOnModel, EmbeddingMatchesTheReference) {
  Speakers speakers(two(), generated_embedder());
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
  Speakers speakers(two(), generated_embedder());
  const auto audio = onnx_audio();
  EXPECT_EQ(speakers.identify(1, audio, 0.001), 0);
  EXPECT_EQ(speakers.identify(2, audio, 0.001), 0);
  EXPECT_TRUE(speakers.centroid(0).has_value());
  EXPECT_FALSE(speakers.centroid(1).has_value());
}

TEST(SpeakersOnModel, NoExtractorWithoutModelOrSecondSpeaker) {
  support::testing::TempDir dir;
  EXPECT_EQ(open_voice_embedder(dir / "speaker.onnx", 2), nullptr);
  EXPECT_EQ(open_voice_embedder(onnx_models() / "speaker_wespeaker.onnx", 1, support::Owner::any_account), nullptr);
}

// The speaker model is optional: one that cannot be used (damaged, empty, or anything but this
// account's own plain file at its name, which is never waited on) gives no extractor and a warning
// that names it and what to do, and speakers are told apart without their voices.
TEST(SpeakersOnModel, AModelThatCannotBeUsedIsNamedWithWhatToDoAndLeftOut) {
  namespace planting = support::testing;
  support::testing::TempDir dir;
  const auto model = dir / "speaker.onnx";
  struct Row {
    std::string what;
    std::function<bool()> put;  // false: this machine cannot plant it
    std::string named;          // what the warning says of the file
  };
  std::vector<Row> rows = {
      {"a damaged model", [&] { return std::filesystem::copy_file(onnx_models() / "garbage.onnx", model); },
       "model file " + model.string() + " cannot be loaded: "},
      {"an empty file", [&] { return support::write_file_atomic(model, ""), true; },
       "model file " + model.string() + " is empty"},
  };
  for (planting::Planted kind : planting::PLANTED_FOR_READERS) {
    rows.push_back({planting::planted_name(kind),
                    [&, kind] { return planting::plant(kind, model, onnx_models() / "speaker_wespeaker.onnx"); },
                    model.string() + " is " + planting::what_stands(kind) + ", not a model file"});
  }
  std::string skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(model);
    if (!row.put()) {
      skipped += " " + row.what + ";";
      continue;
    }
    support::testing::LogCapture log;
    EXPECT_EQ(open_voice_embedder(model, 2), nullptr);
    EXPECT_TRUE(log.contains("WARNING speaker model: " + row.named)) << log.text();
    EXPECT_TRUE(
        log.contains(": remove it and run fetchery; until then the speakers are told apart without their "
                     "voices\n"))
        << log.text();
  }
  if (!skipped.empty()) GTEST_SKIP() << planting::NOT_PLANTED << skipped;
}

}  // namespace
}  // namespace vorlang::recognition
