// The Whisper recogniser on the real front end, with a generated tiny random-weight model.
#include <gtest/gtest.h>

#include <random>

#include "support/testing/temp_dir.h"
#include "vorlang/recognition/whisper_ear.h"

namespace vorlang::recognition {
namespace {

// The real runtime, with the generated model standing in the cache for every name.
class GeneratedModelRuntime final : public WhisperRuntime {
 public:
  // Every model name resolves to the generated file, and fetch throws, so any attempt to download
  // fails the test.
  std::filesystem::path cached(const std::string&) const override { return RECOGNITION_WHISPER_MODEL; }
  std::filesystem::path fetch(const std::string&) const override { throw std::runtime_error("no network here"); }
  std::unique_ptr<WhisperModel> load(const std::filesystem::path& file, const WhisperPlacement& where) const override {
    return real_->load(file, where);
  }

 private:
  support::testing::TempDir cache_;
  // cache_ is declared before real_, so the temporary directory exists before the real runtime is
  // built on its path.
  std::shared_ptr<const WhisperRuntime> real_ = ggml_whisper_runtime(cache_.path(), 4, {}, support::Owner::any_account);
};

// The fixed seed 11 makes the noise repeat from run to run. Samples are normal with deviation
// 3000, clamped to the int16 range, at 16000 per second.
std::vector<int16_t> noise(double seconds) {
  std::mt19937 random(11);
  std::normal_distribution<float> sample(0.0f, 3000.0f);
  std::vector<int16_t> audio(static_cast<size_t>(seconds * 16000));
  for (auto& v : audio) v = static_cast<int16_t>(std::clamp(sample(random), -32768.0f, 32767.0f));
  return audio;
}

// The weights are random, so only the language is checked. A fixed es comes back unchanged, and
// both the full and quick paths must stay within fr and de.
TEST(WhisperEarOnModel, RecognisesOnTheProcessor) {
  WhisperEar ear(CPU, "tiny", std::make_shared<GeneratedModelRuntime>(), {.cpus = 4});
  EXPECT_EQ(ear.label(), "Whisper tiny (CPU)");
  const auto audio = noise(2.0);
  EXPECT_EQ(ear.transcribe(audio, "es", std::nullopt).lang, "es");
  const std::vector<std::string> allowed{"fr", "de"};
  for (const auto& heard :
       {ear.transcribe(audio, std::nullopt, "de", allowed), ear.quick(audio, std::nullopt, allowed)}) {
    EXPECT_TRUE(heard.lang == "fr" || heard.lang == "de") << heard.lang;
  }
}

// This card cannot be used by the build, so the ear is expected to fall back to the processor and
// say so in its label.
TEST(WhisperEarOnModel, ACardThisBuildCannotUseFallsBackToTheProcessor) {
  WhisperEar ear(Device{0, "NVIDIA RTX A4000"}, "tiny", std::make_shared<GeneratedModelRuntime>(), {.cpus = 4});
  EXPECT_FALSE(ear.on_gpu());
  EXPECT_EQ(ear.label(), "Whisper tiny (CPU)");
}

}  // namespace
}  // namespace vorlang::recognition
