// The spoken outputs with scripted voices: order, test-mode files, registration in the ring,
// when an output counts as speaking, failures, and playback through the audio layer.
#include "vorlang/output/output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/files.h"
#include "support/testing/eventually.h"
#include "support/testing/log_capture.h"
#include "support/testing/manual_clock.h"
#include "support/testing/temp_dir.h"
#include "support/wav.h"
#include "vorlang/audio/device/testing/fake_backend.h"
#include "vorlang/output/tests/fake_voices.h"

namespace vorlang {
namespace {

using namespace std::chrono_literals;
using support::testing::eventually;
using support::testing::ManualClock;
using testing::FakeBackend;
using testing::FakePlatform;

// The clock starts at 100.0 and stays there until a test releases it; tests that need no control
// over time release it first.
class OutputTest : public ::testing::Test {
 protected:
  // Releases the clock even when a test stopped before doing so, so a test-mode sleep still
  // waiting on it can end.
  ~OutputTest() override { clock->release(); }

  // Voices from a FakePlatform alone, with null for the neural module; the default languages are
  // only "es", so an output in any other language finds no voice.
  std::shared_ptr<Voices> voices_with(std::vector<float> samples, int rate, std::set<std::string> langs = {"es"}) {
    return std::make_shared<Voices>(std::make_shared<FakePlatform>(std::move(langs), std::move(samples), rate),
                                    nullptr, clock);
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);
  support::testing::TempDir dir;
  FakeBackend backend;
};

TEST_F(OutputTest, TestModeWritesNumberedFilesAtTheVoicesRate) {
  // Released at once, so playback sleeps pass without the test moving the clock.
  clock->release();
  Output out({.device = "", .lang = "es", .fake_dir = dir.path()}, voices_with({1.5f, -0.5f, 0.25f, -1.5f}, 24000),
             nullptr, backend, clock);
  for (int i = 0; i < 3; ++i) out.say("hola");
  ASSERT_TRUE(eventually([&] { return out.unfinished() == 0; }, 60s));
  EXPECT_EQ(out.said(), 3);
  EXPECT_EQ(out.intervals().size(), 3u);
  const auto bytes = support::read_file(dir / "said-es-001.wav");
  ASSERT_TRUE(bytes);
  // A 44-byte header and four 16-bit samples: each file holds the voice's four samples at its own
  // 24000 Hz.
  ASSERT_EQ(bytes->size(), 44u + 8u);
  EXPECT_EQ(support::wav::canonical_rate(reinterpret_cast<const unsigned char*>(bytes->data()), 44), 24000u);
  // Sample i after the header, read as little-endian 16-bit.
  auto sample = [&](int i) { return int16_t(uint8_t((*bytes)[44 + 2 * i]) | (uint8_t((*bytes)[45 + 2 * i]) << 8)); };
  // 1.5 is clipped to 32767; likewise 0.25 x 32767 = 8191.75 becomes 8191 below.
  EXPECT_EQ(sample(0), 32767);
  EXPECT_EQ(sample(1), -16383);  // the fraction of half of 32767 is dropped
  EXPECT_EQ(sample(2), 8191);
  // -1.5 is clipped to -32767, not -32768.
  EXPECT_EQ(sample(3), -32767);
  EXPECT_TRUE(std::filesystem::exists(dir / "said-es-003.wav"));
  // With an empty device, the test-mode output sends nothing to the backend.
  EXPECT_TRUE(backend.played.empty());
  EXPECT_EQ(said_file_name("es", 1000), "said-es-1000.wav");
}

TEST_F(OutputTest, ADeviceACaptureHearsGetsItsClipsAt48kInTheRing) {
  clock->release();
  auto rendered = std::make_shared<Rendered>();
  int owner = 0;
  // The taker hears only "Speakers", so the later output on "Headphones" puts nothing in the ring.
  rendered->add_taker(&owner, [](const std::string& device) { return device == "Speakers"; });
  Output heard({.device = "Speakers", .lang = "es", .fake_dir = dir.path()},
               voices_with(std::vector<float>(22050, 0.5f), 22050), rendered, backend, clock);
  heard.say("hola");
  ASSERT_TRUE(eventually([&] { return heard.unfinished() == 0; }, 60s));
  const auto clips = rendered->since(0);
  ASSERT_EQ(clips.size(), 1u);
  // 22050 samples at 22050 Hz are one second, stored as 48000 samples because the device is
  // wanted.
  EXPECT_EQ(clips[0].samples.size(), 48000u);
  EXPECT_EQ(clips[0].device, "Speakers");
  // The clip's start in the ring equals the start of the interval the output records.
  EXPECT_EQ(clips[0].start, heard.intervals()[0].first);
  EXPECT_EQ(support::wav::canonical_rate(
                reinterpret_cast<const unsigned char*>(support::read_file(dir / "said-es-001.wav")->data()), 44),
            48000u);
  // Another device: played at the voice's rate, nothing registered.
  Output other({.device = "Headphones", .lang = "es"}, voices_with(std::vector<float>(22050, 0.5f), 22050), rendered,
               backend, clock);
  // Headphones is not wanted, so prepare leaves the clip at 22050 Hz and add skips it.
  other.say("hola");
  ASSERT_TRUE(eventually([&] { return other.unfinished() == 0; }, 60s));
  EXPECT_EQ(rendered->seq(), 1u);
  ASSERT_EQ(backend.played.size(), 1u);
  EXPECT_EQ(backend.played[0].rate, 22050);
}

// A phrase that ended just before a translation started is not the translation.
TEST_F(OutputTest, SpeakingFromTheClipsStartToItsEndPlusATail) {
  Output out({.device = "", .lang = "es", .fake_dir = dir.path()}, voices_with(std::vector<float>(48000, 0.1f), 24000),
             nullptr, backend, clock);
  // Before anything is said no time counts as playing, not even the clock's own 100.0.
  for (double t : {50.0, 99.9, 100.0, 102.3}) EXPECT_FALSE(out.playing_at(t)) << t;
  out.say("hola");
  ASSERT_TRUE(eventually([&] { return out.playing_at(100.0); }, 60s));  // registered, now playing
  const std::vector<std::pair<double, bool>> rows = {
      {50.0, false}, {99.99, false}, {100.0, true}, {101.0, true}, {102.3, true}, {102.31, false}};
  for (const auto& [t, speaking] : rows) EXPECT_EQ(out.playing_at(t), speaking) << t;
  EXPECT_TRUE(out.intervals().empty());  // recorded only once playback has ended
  clock->release();  // playback (the test-mode sleep) ends at 102.0
  ASSERT_TRUE(eventually([&] { return out.intervals().size() == 1; }, 60s));
  // The recorded interval ends at the playback end plus the same 0.3 s tail.
  EXPECT_EQ(out.intervals()[0], std::make_pair(100.0, 102.0 + 0.3));
}

TEST_F(OutputTest, CloseEndsThePlayerAfterWhatWasQueued) {
  clock->release();
  Output out({.device = "", .lang = "es", .fake_dir = dir.path()}, voices_with({0.1f}, 24000), nullptr, backend,
             clock);
  out.say("uno");
  out.say("dos");
  out.close();
  // Queued after the end mark, so "tres" is never spoken: two texts said and no third file.
  out.say("tres");
  ASSERT_TRUE(eventually([&] { return out.ended(); }, 60s));
  EXPECT_EQ(out.said(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "said-es-003.wav"));
}

TEST_F(OutputTest, FailuresAreLoggedAndTheNextTextIsSpoken) {
  support::testing::LogCapture log;
  clock->release();
  // The voices list only "es", so "fr" has no voice; the log names this output "default" since its
  // device is empty.
  Output mute({.device = "", .lang = "fr"}, voices_with({0.1f}, 24000), nullptr, backend, clock);
  mute.say("bonjour");
  ASSERT_TRUE(eventually([&] { return mute.unfinished() == 0; }, 60s));
  EXPECT_TRUE(log.contains("speaking failed (default): no French voice here"));
  EXPECT_FALSE(mute.playing_at(clock->now()));
  EXPECT_TRUE(mute.intervals().empty());

  // Lists a device named "Speakers" so this output can play through the backend.
  backend.list = {{"Speakers", 0, 0, 2}};
  Output out({.device = "Speakers", .lang = "es"}, voices_with({0.1f, 0.2f}, 24000), nullptr, backend, clock);
  // This text throws in generate; the failure is logged and the queue goes on.
  out.say("fail");  // the voice throws
  out.say("hola");
  ASSERT_TRUE(eventually([&] { return out.unfinished() == 0; }, 60s));
  EXPECT_TRUE(log.contains("speaking failed (Speakers): synthesis failed"));
  // Only "hola" reached the backend; the failed text played nothing.
  ASSERT_EQ(backend.played.size(), 1u);
  EXPECT_EQ(backend.played[0].device, 0);
  // The voice's samples as generated: no ring is given, so nothing is resampled.
  EXPECT_EQ(backend.played[0].samples, (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(out.intervals().size(), 1u);
}

}  // namespace
}  // namespace vorlang
