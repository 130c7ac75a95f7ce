// A call spoken by espeak-ng (two voices, two languages, pauses) replayed through the real
// audio path: replay source, decimator, speech decision, phrase cutting, speaker
// identification with a stand-in voice model, a scripted recogniser and translator, and out to
// the transcript file and the page events.
#include <gtest/gtest.h>

#include <cmath>

#include "support/files.h"
#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/live/testing/fake_host.h"
#include "vorlang/live/testing/spoken_call.h"

namespace vorlang::live {
namespace {

using testing::FakeHost;

using testing::Utterance;

const std::vector<Utterance> CALL = {
    {"en", "Good morning, I would like to book a table for tonight."},
    {"es+f3", "Buenos días, claro que sí, para cuántas personas."},
    {"en", "For four people, at eight o'clock please."},
    {"es+f3", "Perfecto, hasta luego."},
};

// Voice by how often the signal crosses zero: enough to tell a low voice from a high one.
class PitchEmbedder : public recognition::VoiceEmbedder {
 public:
  std::vector<float> compute(std::span<const float> samples) const override {
    ++calls;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    const float z = static_cast<float>(crossings) / static_cast<float>(std::max<std::size_t>(samples.size(), 1));
    return {std::cos(z * 20.0f), std::sin(z * 20.0f)};
  }
  mutable std::atomic<int> calls{0};
};

class SpokenHost : public FakeHost {
 public:
  std::shared_ptr<recognition::Speakers> make_speakers() override {
    auto embedder = std::make_unique<PitchEmbedder>();
    embedder_calls = &embedder->calls;
    return std::make_shared<recognition::Speakers>(recognition::speaker_configs(settings()["speakers"]),
                                                   std::move(embedder));
  }
  std::atomic<int>* embedder_calls = nullptr;
};

TEST(Replay, ASpokenCallBecomesTheTranscriptAndThePageEvents) {
  support::testing::TempDir dir;
  const auto spoken = testing::spoken_call(dir, CALL);
  if (!spoken) GTEST_SKIP() << "espeak-ng is not installed";
  const auto wav = dir / "booking.wav";
  std::filesystem::rename(*spoken, wav);

  support::testing::LogCapture logs(support::log::Level::Info);
  SpokenHost host;
  host.dir = dir / "calls";
  host.set_settings(support::Json::parse(
      R"({"speakers":[{"name":"Ana","where":"room","lang":"en","mic":""},
                      {"name":"Bea","where":"room","lang":"es","mic":""}],
          "mic":"","loopback":"","keep":"all"})"));
  host.ear_ptr->with_partials = true;
  std::vector<recognition::Heard> answers = {{"en", "Good morning, I would like to book a table for tonight."},
                                             {"es", "Buenos días, claro que sí, para cuántas personas."},
                                             {"en", "For four people, at eight o'clock please."},
                                             {"es", "Perfecto, hasta luego."}};
  host.ear_ptr->answers.assign(answers.begin(), answers.end());
  host.tr->is_inline = false;  // the cloud way: on the pool, drained before the replay ends
  auto pipeline = std::make_shared<LivePipeline>(host);
  host.calls = &pipeline->calls();

  pipeline->run(wav);

  EXPECT_TRUE(pipeline->control().stop_requested());
  EXPECT_TRUE(logs.contains("replay done"));
  const auto call = pipeline->calls().current();
  ASSERT_NE(call, nullptr);
  EXPECT_NE(call->name().find("booking redo "), std::string::npos);

  // Every announced phrase ends as a line or a drop; the four sentences became four lines.
  const auto ends = testing::phrase_ends(host.events());
  EXPECT_EQ(ends.pending, ends.ended);
  ASSERT_EQ(ends.lines.size(), 4u);
  std::size_t i = 0;
  for (const auto& [seq, line] : ends.lines) {
    EXPECT_EQ(line["text"], answers[i].text);
    EXPECT_EQ(line["lang"], answers[i].lang);
    EXPECT_EQ(line["translation"], host.target_for(answers[i].lang) + ":" + answers[i].text);
    ++i;
  }
  EXPECT_GE(host.ear_ptr->quicks.load(), 1);
  ASSERT_NE(host.embedder_calls, nullptr);
  EXPECT_GE(host.embedder_calls->load(), 1);
  EXPECT_EQ(pipeline->delivery().lags().size(), 4u);

  pipeline->calls().end();
  const std::string transcript = support::read_file(call->txt_path()).value_or("");
  for (const auto& a : answers) {
    EXPECT_NE(transcript.find(a.text), std::string::npos) << transcript;
    EXPECT_NE(transcript.find(host.target_for(a.lang) + ":" + a.text), std::string::npos) << transcript;
  }
  pipeline->shutdown();
}

}  // namespace
}  // namespace vorlang::live
