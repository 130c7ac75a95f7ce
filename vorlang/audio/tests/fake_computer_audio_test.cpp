// The fake computer-audio source on a virtual clock: file playback, echo schedule, jitter, stall.
#include "vorlang/audio/fake_computer_audio.h"

#include <gtest/gtest.h>

#include <random>

#include "support/testing/temp_dir.h"
#include "vorlang/audio/tests/test_support.h"
#include "vorlang/audio/tests/wav_writer.h"

namespace vorlang {
namespace {

using testing::LogCapture;
using testing::ManualClock;
using testing::ScopedEnv;

// Pops every item already queued without waiting and assumes each one is a TimedBlock; any other
// alternative would make std::get throw std::bad_variant_access.
std::vector<TimedBlock> drain(FrameQueue& frames) {
  std::vector<TimedBlock> blocks;
  while (auto item = frames.try_get()) blocks.push_back(std::get<TimedBlock>(*item));
  return blocks;
}

// Joins the blocks' samples in arrival order, so stream index 0 is the first sample after open at
// 1000.0 s and index p lies p / 48000 s later. The echo test uses this to find an echo's position
// from its clip time.
std::vector<int16_t> stream_of(const std::vector<TimedBlock>& blocks) {
  std::vector<int16_t> out;
  for (const auto& b : blocks) out.insert(out.end(), b.block.begin(), b.block.end());
  return out;
}

// The fake whose own-speech filter hears no device, so that its echoes reach the frames as
// the fake made them; a taker of the test's own keeps the ring taking clips.
class UnfilteredFake : public FakeComputerAudio {
 public:
  using FakeComputerAudio::FakeComputerAudio;
  // The base class answers true for any name (see SettingsAndName), which would count every clip
  // as the fake's own device.
  bool same_device(const std::string&) override { return false; }
};

class FakeComputerAudioTest : public ::testing::Test {
 protected:
  // Both variables are unset for the fixture's lifetime, so the process environment cannot move
  // the defaults: 0.137 s delay, 0.6 gain and no stall.
  FakeComputerAudioTest()
      : echo_env("RIRAZOZADEZ_FAKE_ECHO", nullptr), stall_env("RIRAZOZADEZ_FAKE_COMPUTER_STALL", nullptr) {}
  // The destructor body runs before the members are destroyed, so the clock is released before the
  // temp dir and the Rendered ring go away.
  ~FakeComputerAudioTest() override { clock->release(); }

  // Writes seconds × 48000 samples, all equal to `value`, at 48 kHz. For example, 2.0 s gives
  // 96000 samples, and 0.0 s gives a file with no samples. Returns the full path.
  std::string constant_file(const std::string& name, double seconds, int16_t value) {
    testing::write_wav(dir / name, std::vector<int16_t>(std::size_t(seconds * 48000), value), 48000);
    return (dir / name).string();
  }

  // An open source playing `path` that stalls once as `stall` ("start:length") says.
  std::unique_ptr<FakeComputerAudio> stalling(const std::string& path, const std::string& stall) {
    // Only the stall variable has an answer; the echo variable reads as absent, so delay and gain
    // keep their defaults.
    const EnvReader env = [stall](const std::string& name) -> std::optional<std::string> {
      if (name == "RIRAZOZADEZ_FAKE_COMPUTER_STALL") return stall;
      return std::nullopt;
    };
    // Opening registers the source as a taker on `rendered`, as the open/close test shows through
    // taker_count.
    auto source = std::make_unique<FakeComputerAudio>(path, rendered, clock, env);
    source->open();
    return source;
  }

  // Virtual time starts at 1000.0 s, and every expected time below is written as an offset from
  // it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
  support::testing::TempDir dir;
  Rendered rendered;
  ScopedEnv echo_env;
  ScopedEnv stall_env;
};

TEST_F(FakeComputerAudioTest, SettingsAndName) {
  FakeComputerAudio source((dir / "far side.wav").string(), rendered, clock);
  testing::ReleaseOnExit release(clock);
  EXPECT_EQ(source.kind(), "fake");
  EXPECT_EQ(source.name(), "Computer audio: fake:far side.wav");
  EXPECT_EQ(source.want(), "fake");
  EXPECT_TRUE(source.same_device("Anything"));
  EXPECT_EQ(source.delay(), 0.137);
  EXPECT_EQ(source.gain(), 0.6);
  EXPECT_EQ(source.stall(), std::nullopt);
  {
    // An empty value counts as unset, not as malformed.
    ScopedEnv empty("RIRAZOZADEZ_FAKE_ECHO", "");
    EXPECT_EQ(FakeComputerAudio("x.wav", rendered, clock).delay(), 0.137);
  }
  {
    // The echo setting is "delay:gain" and the stall setting is "start:length", both in seconds
    // except the gain.
    ScopedEnv echo("RIRAZOZADEZ_FAKE_ECHO", "0.25:0.5");
    ScopedEnv stall("RIRAZOZADEZ_FAKE_COMPUTER_STALL", "2:3");
    FakeComputerAudio custom("x.wav", rendered, clock);
    EXPECT_EQ(custom.delay(), 0.25);
    EXPECT_EQ(custom.gain(), 0.5);
    EXPECT_EQ(custom.stall(), std::make_pair(2.0, 3.0));
  }
  // One field, non-numbers and three fields are all refused when the source is built. FileSource's
  // stall parser instead ignores a third field (see MalformedStallIsRefusedAtConstruction).
  for (const char* bad : {"1", "a:b", "1:2:3"}) {
    ScopedEnv echo("RIRAZOZADEZ_FAKE_ECHO", bad);
    EXPECT_THROW(FakeComputerAudio("x.wav", rendered, clock), std::invalid_argument) << bad;
  }
  ScopedEnv stall("RIRAZOZADEZ_FAKE_COMPUTER_STALL", "x:1");
  EXPECT_THROW(FakeComputerAudio("x.wav", rendered, clock), std::invalid_argument);
  // Settings handed in by the owner replace the process environment.
  const EnvReader given = [](const std::string& name) -> std::optional<std::string> {
    if (name == "RIRAZOZADEZ_FAKE_ECHO") return "0.5:0.25";
    if (name == "RIRAZOZADEZ_FAKE_COMPUTER_STALL") return "4:1";
    return std::nullopt;
  };
  FakeComputerAudio owned("x.wav", rendered, clock, given);
  EXPECT_EQ(owned.delay(), 0.5);
  EXPECT_EQ(owned.gain(), 0.25);
  EXPECT_EQ(owned.stall(), std::make_pair(4.0, 1.0));
}

TEST_F(FakeComputerAudioTest, OpenFailsOnAnUnreadableFileAndRetriesLater) {
  FakeComputerAudio source((dir / "later.wav").string(), rendered, clock);
  testing::ReleaseOnExit release(clock);
  // A failed open leaves no taker behind, so a retry does not register twice.
  EXPECT_THROW(source.open(), std::exception);
  EXPECT_EQ(rendered.taker_count(), 0u);
  constant_file("later.wav", 0.1, 10);
  LogCapture log;
  EXPECT_EQ(source.open(), 48000);
  EXPECT_TRUE(log.contains("fake computer audio open: later.wav"));
  EXPECT_EQ(rendered.taker_count(), 1u);
  source.close();
  EXPECT_EQ(rendered.taker_count(), 0u);
}

TEST_F(FakeComputerAudioTest, PlaysTheFileWithJitteredTimes) {
  FakeComputerAudio source(constant_file("far.wav", 2.0, 1000), rendered, clock);
  testing::ReleaseOnExit release(clock);
  source.open();
  // Steps come every 480 samples (10 ms) and three steps make a 1440-sample block. Steps 0 to 59
  // fall by 0.595 s, which gives 20 blocks; the last one is cut at step 59, at 0.59 s.
  clock->run_until(1000.0 + 0.595);
  const auto blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 20u);
  // Every step is fed (the file is never silent), so step m draws the m-th jitter value;
  // block k is cut when step 3k + 2 arrives and is stamped from that step's time.
  std::mt19937 generator(7);
  std::vector<double> u;
  // The values fall in [-0.015, 0.005). The expectation holds only if the fake draws its jitter
  // from mt19937 seeded with 7, one value per step, in this same way.
  for (int m = 0; m < 60; ++m) u.push_back(-0.015 + 0.020 * (double(generator()) / 4294967296.0));
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    EXPECT_EQ(blocks[k].block, Block(1440, 1000)) << k;
    const std::size_t m = 3 * k + 2;
    // Takes the step's time, adds its jitter, then backs off 960 samples (0.02 s) to the block's
    // first sample. For block 0 (m = 2) this is 1000 + 0.02 + u[2] − 0.02 = 1000 + u[2].
    const double expected = 1000.0 + double(m * 480) / 48000 + u[m] - 960.0 / 48000;
    EXPECT_NEAR(blocks[k].time, expected, 1e-9) << k;
    EXPECT_GE(blocks[k].time, 1000.0 + 0.03 * k - 0.015 - 1e-9);
    EXPECT_LT(blocks[k].time, 1000.0 + 0.03 * k + 0.005);
  }
}

TEST_F(FakeComputerAudioTest, SpokenClipsComeBackDelayedAndAttenuated) {
  // The predicate accepts every device name, so both clips below are kept.
  rendered.add_taker(this, [](const std::string&) { return true; });
  UnfilteredFake source(constant_file("far.wav", 3.0, 100), rendered, clock);
  testing::ReleaseOnExit release(clock);
  source.open();
  clock->run_until(1000.0 + 0.1);
  // Two overlapping clips, the second played slightly later.
  rendered.add("Speakers", std::vector<float>(2000, 0.1f), 48000, 1000.2);
  rendered.add("Headphones", std::vector<float>(500, 0.05f), 48000, 1000.21);
  clock->run_until(1000.0 + 1.0);
  const auto stream = stream_of(drain(*source.frames()));
  // An echo lands at the clip time plus the 0.137 s delay. Here that is about 0.337 × 48000 ≈
  // 16176 samples into the stream, and about 16656 for the second clip.
  const auto at1 = int64_t((1000.2 - 1000.0 + 0.137) * 48000);
  const auto at2 = int64_t((1000.21 - 1000.0 + 0.137) * 48000);
  // The float clip is scaled to int16 full scale, then by the 0.6 gain: e1 ≈ 1966 and e2 ≈ 983.
  // Where the clips overlap, both are added to the file's 100.
  const float e1 = 0.1f * 32767.0f * 0.6f;
  const float e2 = 0.05f * 32767.0f * 0.6f;
  ASSERT_GT(stream.size(), std::size_t(at1 + 2000));
  for (int64_t p = at1 - 5; p < at1 + 2005; ++p) {
    double want = 100;
    if (p >= at1 && p < at1 + 2000) want += e1;
    if (p >= at2 && p < at2 + 500) want += e2;
    ASSERT_NEAR(stream[p], want, 1.0) << p;
  }
}

TEST_F(FakeComputerAudioTest, EchoesArriveInSilenceAndTicksKeepTheStreamGoing) {
  rendered.add_taker(this, [](const std::string&) { return true; });
  // An empty file means every delivered sample after playback comes from ticks or echoes.
  UnfilteredFake source(constant_file("short.wav", 0.0, 0), rendered, clock);  // an empty file
  testing::ReleaseOnExit release(clock);
  source.open();
  clock->run_until(1000.0 + 0.5);
  auto blocks = drain(*source.frames());
  // Ticks pad silence: the stream trails the clock by 0.05 to 0.15 s.
  ASSERT_GE(blocks.size(), 11u);
  // Over 0.5 s the clock passes about 16.7 block lengths. Trailing by 0.05 to 0.15 s leaves 0.35
  // to 0.45 s of stream, which is about 11.7 to 15 blocks.
  ASSERT_LE(blocks.size(), 15u);
  for (const auto& b : blocks) EXPECT_EQ(b.block, Block(1440, 0));
  rendered.add("Speakers", std::vector<float>(4800, 0.5f), 48000, 1000.6);
  clock->run_until(1000.0 + 1.5);
  const auto stream = stream_of(drain(*source.frames()));
  const auto loud = std::count_if(stream.begin(), stream.end(), [](int16_t v) { return v != 0; });
  // The count of nonzero samples equals the clip length exactly (each echo sample is about 9830).
  // This shows the echo is neither cut short nor smeared into the padding.
  EXPECT_EQ(loud, 4800);
}

TEST_F(FakeComputerAudioTest, StallStopsFeedAndTickThenTimesJump) {
  const auto source = stalling(constant_file("far.wav", 10.0, 7), "2:3");
  testing::ReleaseOnExit release(clock);
  clock->run_until(1000.0 + 4.9);
  const auto before = drain(*source->frames());
  // With the stall "2:3", delivery stops near 2 s, and nothing more arrives up to 4.9 s.
  EXPECT_NEAR(before.back().time, 1000.0 + 2.0, 0.05);
  clock->run_until(1000.0 + 6.0);
  const auto after = drain(*source->frames());
  ASSERT_FALSE(after.empty());
  // The first block after the stall: its time jumps by about 3 s; the file goes on.
  EXPECT_NEAR(after.front().time - before.back().time, 3.03, 0.05);
  // The next block carries the file's value rather than silence, so playback picks up in the file
  // instead of skipping what fell inside the stall.
  EXPECT_EQ(after.front().block, Block(1440, 7));
}

TEST_F(FakeComputerAudioTest, StallOfAnIdleStreamIsFilledWhole) {
  // A silent file: the stream is made of generated silence, before and after a 3 s stall.
  const auto source = stalling(constant_file("quiet.wav", 10.0, 0), "1:3");
  testing::ReleaseOnExit release(clock);
  clock->run_until(1000.0 + 6.0);
  const auto blocks = drain(*source->frames());
  ASSERT_GT(blocks.size(), 150u);
  for (std::size_t k = 1; k < blocks.size(); ++k) {
    // Unlike the audible file, the stall leaves no gap in the stamps: consecutive blocks stay
    // exactly one BLOCK_S apart across the whole 3 s.
    ASSERT_NEAR(blocks[k].time - blocks[k - 1].time, BLOCK_S, 1e-9) << "block " << k;
  }
  EXPECT_GT(blocks.back().time, 1000.0 + 5.5);
}

TEST_F(FakeComputerAudioTest, CloseStopsDeliveryAndReopenContinues) {
  FakeComputerAudio source(constant_file("far.wav", 5.0, 3), rendered, clock);
  testing::ReleaseOnExit release(clock);
  source.open();
  clock->run_until(1000.0 + 0.3);
  EXPECT_FALSE(drain(*source.frames()).empty());
  source.close();
  EXPECT_FALSE(source.running());
  clock->run_until(1000.0 + 1.0);
  EXPECT_TRUE(drain(*source.frames()).empty());
  source.open();
  // Reopening registers exactly one taker again, not a second one.
  EXPECT_EQ(rendered.taker_count(), 1u);
  clock->run_until(1000.0 + 1.3);
  const auto blocks = drain(*source.frames());
  ASSERT_FALSE(blocks.empty());
  // Stamps follow the clock after the reopen at 1.0 s, not the paused position. The 0.02 s margin
  // covers the jitter's negative side (down to −0.015 s).
  EXPECT_GE(blocks.front().time, 1000.0 + 0.98);
}

}  // namespace
}  // namespace vorlang
