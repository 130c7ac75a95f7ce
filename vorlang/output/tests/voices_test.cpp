// The voice lookup (platform first, then the neural module, else the hint), its 30-second
// listing cache, and the espeak-ng layer that is the platform voice on Linux.
#include "vorlang/output/voices.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/testing/manual_clock.h"
#include "support/thread.h"
#include "vorlang/output/tests/fake_voices.h"

namespace vorlang {
namespace {

using testing::FakeNeural;
using testing::FakePlatform;

// The cache age is read from the manual clock, so the test moves time by hand.
TEST(Voices, ListsAtMostOnceEvery30Seconds) {
  auto clock = std::make_shared<support::testing::ManualClock>(1000.0);
  auto platform = std::make_shared<FakePlatform>(std::set<std::string>{});
  Voices voices(platform, nullptr, clock);
  EXPECT_FALSE(voices.find("es"));
  // A second lookup against a fresh cache reuses the stored list, even though it is empty, so the
  // platform is not asked again.
  EXPECT_FALSE(voices.find("fr"));  // an empty list is cached too
  EXPECT_EQ(platform->listings, 1);
  clock->release();
  // The boundary is inclusive: an age of exactly 30 s still counts as fresh, and 30.001 s (below)
  // triggers a new listing.
  clock->sleep(30.0);  // exactly 30 s later: still fresh
  voices.find("es");
  EXPECT_EQ(platform->listings, 1);
  clock->sleep(0.001);
  voices.find("es");
  EXPECT_EQ(platform->listings, 2);
  EXPECT_FALSE(voices.find("xx"));  // outside the language table: no listing
  EXPECT_EQ(platform->listings, 2);
}

// Each row builds its own Voices, so no cache carries over between rows.
TEST(Voices, PlatformFirstThenNeuralElseTheHint) {
  struct Row {
    const char* lang;
    std::set<std::string> platform;
    std::set<std::string> neural;  // offered; empty set with `absent` = module missing
    bool absent;
    bool available;
    const char* error;  // empty: a voice comes back
  };
  const Row rows[] = {
      {"es", {"es"}, {"es"}, false, true, ""},                      // the platform wins
      {"uk", {}, {"uk"}, false, true, ""},                          // the neural voice
      {"uk", {}, {}, true, false, "no Ukrainian voice here"},       // module absent
      {"xx", {}, {"xx"}, false, true, ""},                          // outside the table: neural only
      {"xx", {}, {}, false, false, "no xx voice here"},             // hint from the code itself
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lang);
    auto platform = std::make_shared<FakePlatform>(row.platform);
    auto neural = row.absent ? nullptr : std::make_shared<FakeNeural>(row.neural);
    Voices voices(platform, neural, std::make_shared<support::testing::ManualClock>());
    // available and get are checked separately, because a language can be unavailable and still
    // produce a specific error message.
    EXPECT_EQ(voices.available(row.lang), row.available);
    if (*row.error) {
      try {
        voices.get(row.lang);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), row.error);
      }
    } else {
      const int rate = voices.get(row.lang)->generate("x").sample_rate;
      // The sample rate shows which source answered: 24000 from the fake platform, 22050 from the
      // fake neural module. The "es" row offers both and expects 24000.
      EXPECT_EQ(rate, row.platform.count(row.lang) ? 24000 : 22050);
    }
  }
}

// A neural module can report the language as available and still refuse to speak; its message must
// reach the caller word for word.
TEST(Voices, TheNeuralModulesOwnMessagePassesUnchanged) {
  const std::string message = "Downloading the Ukrainian voice (73 MB, first time only). It speaks once it's in.";
  Voices voices(std::make_shared<FakePlatform>(std::set<std::string>{}), std::make_shared<FakeNeural>(
                    std::set<std::string>{"uk"}, message), std::make_shared<support::testing::ManualClock>());
  EXPECT_TRUE(voices.available("uk"));
  try {
    voices.get("uk");
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), message);
  }
}

// Two threads look up different languages on a cache that has never been filled. One listing in
// total means the second lookup waits for the first and shares its result.
TEST(Voices, TwoThreadsOnAStaleCacheListOnce) {
  auto platform = std::make_shared<FakePlatform>(std::set<std::string>{"es"});
  Voices voices(platform, nullptr, std::make_shared<support::testing::ManualClock>());
  std::thread a = support::start_thread("find-es", [&] { voices.find("es"); });
  std::thread b = support::start_thread("find-fr", [&] { voices.find("fr"); });
  a.join();
  b.join();
  EXPECT_EQ(platform->listings, 1);
}

// The header line is skipped, so eight lines give seven entries. Each entry holds the language and
// voice-name columns.
TEST(EspeakVoices, ListingIsParsedAndLanguagesPicked) {
  const char* listing =
      "Pty Language       Age/Gender VoiceName          File                 Other Languages\n"
      " 5  cmn             --/M      Chinese_(Mandarin) sit/cmn              (zh-cmn 5)(zh 5)\n"
      " 2  en-gb           --/M      English_(Great_Britain) gmw/en          (en 2)\n"
      " 5  en-us           --/M      English_(America)  gmw/en-US            (en 3)\n"
      " 5  es              --/M      Spanish_(Spain)    roa/es\n"
      " 5  pt              --/M      Portuguese_(Portugal) roa/pt\n"
      " 5  pt-br           --/M      Portuguese_(Brazil) roa/pt-BR           (pt 6)\n"
      " 5  fr-be           --/M      French_(Belgium)   roa/fr-BE\n";
  const auto voices = parse_espeak_voices(listing);
  ASSERT_EQ(voices.size(), 7u);
  EXPECT_EQ(voices[1], (EspeakEntry{"en-gb", "English_(Great_Britain)"}));
  const std::vector<std::pair<const char*, const char*>> picks = {
      {"en", "en-us"}, {"pt", "pt-br"}, {"es", "es"}, {"zh", "cmn"}, {"fr", "fr-be"}, {"tl", ""}};
  for (const auto& [lang, want] : picks) {
    const auto got = espeak_pick(voices, lang);
    EXPECT_EQ(got ? got->language : "", want) << lang;
  }
}

// This test needs espeak-ng installed, because it runs the real child process.
TEST(EspeakVoices, SpeaksThroughTheChildProcess) {
  const auto entry = espeak_pick(espeak_voices(), "es");
  ASSERT_TRUE(entry) << "espeak-ng is not installed (scripts/packages/output.txt)";
  const platforms::Spoken slow = EspeakVoice(*entry).generate("Buenos días a todos.", 0, 0.5);
  const platforms::Spoken fast = EspeakVoice(*entry).generate("Buenos días a todos.", 0, 2.0);
  EXPECT_EQ(slow.sample_rate, 22050);
  // Speed 0.5 against 2.0 is a factor of four; the test asks for only more than twice the samples,
  // leaving margin.
  EXPECT_GT(slow.samples.size(), fast.samples.size() * 2);
  // A peak above 0.1 proves real sound came back, not silence.
  EXPECT_GT(*std::max_element(slow.samples.begin(), slow.samples.end()), 0.1f);
  // Text that looks like options reaches espeak-ng as text, on its standard input.
  EXPECT_GT(EspeakVoice(*entry).generate("--help -w /tmp/x").samples.size(), 1000u);
  // A missing binary must throw, not return an empty clip.
  EXPECT_THROW(EspeakVoice(*entry, "/nonexistent/espeak").generate("x"), std::runtime_error);
  // Four bytes of "RIFF" alone are too short to be a WAV file, so read_espeak_wav must throw.
  EXPECT_THROW(read_espeak_wav("RIFF"), std::runtime_error);
}

}  // namespace
}  // namespace vorlang
