// Recognition objects shared between threads: speaker identification against corrections from
// the page, and a card's recogniser called from two threads.
#include <gtest/gtest.h>

#include <thread>

#include "support/thread.h"
#include "vorlang/config/card_workers.h"
#include "vorlang/recognition/speakers.h"
#include "vorlang/recognition/tests/fake_whisper.h"
#include "vorlang/recognition/tests/fakes.h"
#include "vorlang/recognition/whisper_ear.h"

namespace vorlang::recognition {
namespace {

// Two of the three speakers are set up as "room" and one as "phone"; the fake embedder gives each
// of the keys 1 to 3 a fixed vector. The two loops interleave freely, and the test only asks that
// both finish and that speaker 0 ends with a usual language.
TEST(SpeakersThreads, CorrectionsWhileIdentifying) {
  Speakers speakers({{"room", "auto"}, {"room", "auto"}, {"phone", "auto"}},
                    std::make_unique<testing::FakeEmbedder>(
                        std::map<int, std::vector<float>>{{1, {1, 0, 0}}, {2, {0, 1, 0}}, {3, {0.6f, 0.8f, 0}}}));
  constexpr int PHRASES = 300;
  auto identify = support::start_thread("identify", [&] {
    for (int seq = 0; seq < PHRASES; ++seq) {
      // 1 + seq % 3 cycles through the three embedder keys, and the language counts alternate
      // between es and en on the same speakers.
      const int who = speakers.identify(seq, testing::voice(1 + seq % 3, 2.0), seq % 2 ? 0.001 : 0.0005);
      speakers.count_language(who, seq % 3 ? "es" : "en");
      speakers.usual_lang(who);
    }
  });
  auto correct = support::start_thread("correct", [&] {
    for (int seq = 0; seq < PHRASES; ++seq) {
      // At seq 0 the list also holds phrase -1, which the identifying loop never issues.
      speakers.reassign(std::vector<int64_t>{seq, seq - 1}, seq % 3);
      speakers.centroid(seq % 3);
      speakers.usual_lang(seq % 3);
    }
  });
  identify.join();
  correct.join();
  EXPECT_TRUE(speakers.usual_lang(0).has_value());
}

// The card runs "small". The 102 expected calls are the 2 made while the ear loads plus one per
// transcription, 2 threads × 50. Every decode must run on the card's "hear" worker, whichever
// thread asked for it.
TEST(WhisperEarThreads, DecodesOfOneCardRunOnItsWorker) {
  auto runtime = std::make_shared<testing::FakeWhisperRuntime>();
  WhisperEar ear(Device{1, "NVIDIA T4"}, "small", runtime, {});
  const std::vector<int16_t> phrase(1600, 5);
  auto hear = [&] {
    for (int i = 0; i < 50; ++i) ear.transcribe(phrase, std::nullopt, std::nullopt);
  };
  auto a = support::start_thread("phrases-a", hear);
  auto b = support::start_thread("phrases-b", hear);
  a.join();
  b.join();
  const auto calls = runtime->calls();
  EXPECT_EQ(calls.size(), 102u);
  for (const auto& call : calls) EXPECT_EQ(call.thread, card_thread_name("hear", 1));
}

}  // namespace
}  // namespace vorlang::recognition
