// A call spoken by espeak-ng (two voices, two languages, pauses) replayed through the real
// audio path: replay source, decimator, speech decision, phrase cutting, speaker
// identification with a stand-in voice model, a scripted recogniser and translator, and out to
// the transcript file and the page events.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "support/files.h"
#include "support/process.h"
#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"
#include "support/testing/wav_builder.h"
#include "vorlang/audio/wav.h"
#include "vorlang/engine/live/live_pipeline.h"
#include "vorlang/engine/live/tests/fake_host.h"

namespace vorlang::live {
namespace {

using testing::FakeHost;

// One sentence of the call: the espeak-ng voice that speaks it and its text.
struct Utterance {
  std::string voice;
  std::string text;
};

// Two voices alternate, English and then Spanish, four sentences in all; the recogniser's answers
// below follow the same order.
const std::vector<Utterance> CALL = {
    {"en", "Good morning, I would like to book a table for tonight."},
    {"es+f3", "Buenos días, claro que sí, para cuántas personas."},
    {"en", "For four people, at eight o'clock please."},
    {"es+f3", "Perfecto, hasta luego."},
};

// Voice by how often the signal crosses zero: enough to tell a low voice from a high one.
class PitchEmbedder : public recognition::VoiceEmbedder {
 public:
  // calls counts each use, so the test can check that speaker identification really ran on the
  // audio.
  std::vector<float> compute(std::span<const float> samples) const override {
    ++calls;
    std::size_t crossings = 0;
    // Counts each sign change between neighbouring samples.
    for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    const float z = static_cast<float>(crossings) / static_cast<float>(std::max<std::size_t>(samples.size(), 1));
    // Turns the crossing rate into a point on the unit circle, so voices with different rates get
    // embeddings at different angles; the max with 1 keeps an empty span from dividing by zero.
    return {std::cos(z * 20.0f), std::sin(z * 20.0f)};
  }
  mutable std::atomic<int> calls{0};
};

class SpokenHost : public FakeHost {
 public:
  // Gives the pipeline speakers built from the "speakers" settings with the pitch embedder, and
  // keeps a pointer to the embedder's counter for the assertions.
  std::shared_ptr<recognition::Speakers> make_speakers() override {
    auto embedder = std::make_unique<PitchEmbedder>();
    embedder_calls = &embedder->calls;
    return std::make_shared<recognition::Speakers>(recognition::speaker_configs(settings()["speakers"]),
                                                   std::move(embedder));
  }
  std::atomic<int>* embedder_calls = nullptr;
};

std::vector<int16_t> speak(const support::testing::TempDir& dir, const Utterance& u, int n) {
  const auto path = dir / ("u" + std::to_string(n) + ".wav");
  // Writes the utterance to a wav at speed 150 with the given voice, then decodes it at MIC_RATE.
  const auto result = support::run_process({"espeak-ng", "-v", u.voice, "-s", "150", "-w", path.string(), u.text});
  // When espeak-ng fails to start or exits with an error, the result is empty, and the test skips.
  if (!result.started || result.exit_code != 0) return {};
  return decode_file(path, MIC_RATE);
}

TEST(Replay, ASpokenCallBecomesTheTranscriptAndThePageEvents) {
  support::testing::TempDir dir;
  // MIC_RATE zero samples make one second of silence before the first sentence.
  std::vector<int16_t> call_audio(MIC_RATE, 0);  // a second of silence first
  for (std::size_t i = 0; i < CALL.size(); ++i) {
    std::vector<int16_t> speech = speak(dir, CALL[i], static_cast<int>(i));
    if (speech.empty()) GTEST_SKIP() << "espeak-ng is not installed";
    call_audio.insert(call_audio.end(), speech.begin(), speech.end());
    // MIC_RATE * 1.5 zeros give a 1.5 s pause after each sentence, so each sentence should be cut
    // as a phrase of its own.
    call_audio.insert(call_audio.end(), static_cast<std::size_t>(MIC_RATE * 1.5), 0);  // the pause
  }
  support::testing::WavSpec spec;
  spec.rate = MIC_RATE;
  const auto wav = dir / "booking.wav";
  support::testing::write_bytes(wav, support::testing::wav_bytes(spec, support::testing::pcm16(call_audio)));

  support::testing::LogCapture logs(support::log::Level::Info);
  SpokenHost host;
  host.dir = dir / "calls";
  host.set_settings(support::Json::parse(
      R"({"speakers":[{"name":"Ana","where":"room","lang":"en","mic":""},
                      {"name":"Bea","where":"room","lang":"es","mic":""}],
          "mic":"","loopback":"","keep":"all"})"));
  // Partials are on, so the quick recognition path runs too (checked through quicks below).
  host.ear_ptr->with_partials = true;
  std::vector<recognition::Heard> answers = {{"en", "Good morning, I would like to book a table for tonight."},
                                             {"es", "Buenos días, claro que sí, para cuántas personas."},
                                             {"en", "For four people, at eight o'clock please."},
                                             {"es", "Perfecto, hasta luego."}};
  host.ear_ptr->answers.assign(answers.begin(), answers.end());
  // With translation off the inline path, the lines' translations come from the pool, which the
  // replay must drain before it returns.
  host.tr->is_inline = false;  // the cloud way: on the pool, drained before the replay ends
  auto pipeline = std::make_shared<LivePipeline>(host);
  host.pipeline = pipeline.get();

  // A replay returns at the end of the file and sets stop.
  pipeline->run(wav);

  EXPECT_TRUE(pipeline->stop.is_set());
  EXPECT_TRUE(logs.contains("replay done"));
  const auto call = pipeline->call();
  ASSERT_NE(call, nullptr);
  // The call is made from the replayed booking.wav, and its name is expected to contain "booking
  // redo ".
  EXPECT_NE(call->name().find("booking redo "), std::string::npos);

  // Every announced phrase ends as a line or a drop; the four sentences became four lines.
  std::set<int64_t> pending, ended;
  std::map<int64_t, support::Json> lines;
  // Sorts each page event by type: every "pending" seq goes in one set, every "drop" or "line" seq
  // in the other.
  for (const auto& e : host.events()) {
    if (e["type"] == "pending") pending.insert(e["seq"].get<int64_t>());
    if (e["type"] == "drop") ended.insert(e["seq"].get<int64_t>());
    if (e["type"] == "line") {
      ended.insert(e["seq"].get<int64_t>());
      lines[e["seq"].get<int64_t>()] = e;
    }
  }
  // Every phrase announced as pending must end as a line or a drop, with none left open and none
  // ending unannounced.
  EXPECT_EQ(pending, ended);
  ASSERT_EQ(lines.size(), 4u);
  std::size_t i = 0;
  // The map iterates in seq order, so the lines are compared with the answers in speaking order.
  for (const auto& [seq, line] : lines) {
    EXPECT_EQ(line["text"], answers[i].text);
    EXPECT_EQ(line["lang"], answers[i].lang);
    // The expected translation is the target language, a colon and the source text.
    EXPECT_EQ(line["translation"], host.target_for(answers[i].lang) + ":" + answers[i].text);
    ++i;
  }
  EXPECT_GE(host.ear_ptr->quicks.load(), 1);
  ASSERT_NE(host.embedder_calls, nullptr);
  EXPECT_GE(host.embedder_calls->load(), 1);
  // There is one display delay for each of the four lines.
  EXPECT_EQ(pipeline->lags().size(), 4u);

  // The call is ended before its transcript file is read, and the transcript must hold every text
  // and every translation.
  pipeline->end_call();
  const std::string transcript = support::read_file(call->txt_path()).value_or("");
  for (const auto& a : answers) {
    EXPECT_NE(transcript.find(a.text), std::string::npos) << transcript;
    EXPECT_NE(transcript.find(host.target_for(a.lang) + ":" + a.text), std::string::npos) << transcript;
  }
  // Stops the worker, the pool and the timers before the host and the temporary directory go away.
  pipeline->shutdown();
}

}  // namespace
}  // namespace vorlang::live
