// The computer-audio source: block cutting and times, silence filling, resampling, takers.
#include "vorlang/audio/computer_audio.h"

#include <gtest/gtest.h>

#include "vorlang/audio/tests/fake_loopback.h"
#include "vorlang/audio/tests/test_support.h"

namespace vorlang {
namespace {

using testing::FakeLoopback;
using testing::LogCapture;
using testing::ManualClock;

// Takes every queued item without waiting. std::get throws on any item that is not a TimedBlock.
std::vector<TimedBlock> drain(FrameQueue& frames) {
  std::vector<TimedBlock> blocks;
  while (auto item = frames.try_get()) blocks.push_back(std::get<TimedBlock>(*item));
  return blocks;
}

class ComputerAudioTest : public ::testing::Test {
 protected:
  // The clock starts at 1000 s, which is also where a new source's stream end begins.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
  std::shared_ptr<FakeLoopback> loopback = std::make_shared<FakeLoopback>();
  // The takers registry the source attaches to on open and leaves on close.
  Rendered rendered;
};

TEST_F(ComputerAudioTest, OpenWithoutTheComponentFails) {
  // A null loopback component: open must throw before anything is attached.
  ComputerAudio absent("", rendered, nullptr, clock);
  try {
    absent.open();
    ADD_FAILURE();
  } catch (const AudioError& error) {
    EXPECT_STREQ(error.what(), "computer audio can be heard on Windows only");
  }
  EXPECT_EQ(absent.name(), "Computer audio");
  // A failed open leaves no taker behind.
  EXPECT_EQ(rendered.taker_count(), 0u);
  // A component that exists but reports itself unavailable also fails to open.
  loopback->is_available = false;
  ComputerAudio unavailable("", rendered, loopback, clock);
  EXPECT_THROW(unavailable.open(), AudioError);
  EXPECT_EQ(rendered.taker_count(), 0u);
}

TEST_F(ComputerAudioTest, NamesDevicesAndTakers) {
  ComputerAudio source("", rendered, loopback, clock);
  EXPECT_EQ(source.kind(), "computer");
  EXPECT_EQ(source.rate(), 48000);
  // An empty device name is asked for as "default".
  EXPECT_EQ(source.want(), "default");
  EXPECT_EQ(source.name(), "Computer audio");
  // Before open no device has been captured, so no name matches.
  EXPECT_FALSE(source.same_device("Speakers"));
  EXPECT_EQ(source.open(), 48000);
  EXPECT_EQ(loopback->wanted, "default");
  // After open, the captured device's name is added to the source's name.
  EXPECT_EQ(source.name(), "Computer audio: Speakers");
  EXPECT_TRUE(source.same_device("Speakers"));
  EXPECT_FALSE(source.same_device("Headphones"));
  EXPECT_EQ(rendered.taker_count(), 1u);
  EXPECT_TRUE(rendered.wanted("Speakers"));
  source.close();
  // Close closes the loopback once and removes the taker.
  EXPECT_EQ(loopback->closes, 1);
  EXPECT_EQ(rendered.taker_count(), 0u);
  EXPECT_FALSE(source.same_device("Speakers"));
  source.close();  // twice is harmless
  // With an empty captured name, the source's name stays plain after open.
  loopback->captured_name = "";
  source.open();
  source.open();  // attaching twice keeps one taker
  EXPECT_EQ(rendered.taker_count(), 1u);
  EXPECT_EQ(source.name(), "Computer audio");
}

TEST_F(ComputerAudioTest, BlocksAreCutAndStampedFromTheNewestTime) {
  ComputerAudio source("Speakers", rendered, loopback, clock);
  const double W = 2000.0;
  // 3000 samples at 48000 Hz make two 1440-sample blocks (0.03 s each) stamped W and W + 0.03,
  // with 120 samples left over.
  source.feed(std::vector<float>(3000, 0.25f), 48000, W);
  auto blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].time, W);
  EXPECT_EQ(blocks[1].time, W + 0.03);
  // 0.25 × 32768 = 8192.
  EXPECT_EQ(blocks[0].block, Block(1440, 8192));
  EXPECT_EQ(source.stream_state().buffered, 120u);
  const double V = 2007.0;
  // The 120 left-over samples plus 1320 make one block. Its time is V − 120/48000 = V − 0.0025:
  // the remainder is placed just before the new chunk's time.
  source.feed(std::vector<float>(1320, 0.25f), 48000, V);
  blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_DOUBLE_EQ(blocks[0].time, V - 0.0025);
  EXPECT_EQ(source.stream_state().buffered, 0u);
  source.feed(std::vector<float>(1439, 0.25f), 48000, V + 1);
  EXPECT_TRUE(drain(*source.frames()).empty());
  EXPECT_EQ(source.stream_state().buffered, 1439u);
  // An empty chunk adds no samples, but it moves the remainder's start to just before the new
  // time.
  source.feed(std::vector<float>{}, 48000, V + 100);  // re-stamps the remainder only
  EXPECT_DOUBLE_EQ(source.stream_state().buf_wall, V + 100 - 1439.0 / 48000);
  source.feed(std::vector<float>(1, 0.25f), 48000, V + 100);
  blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_DOUBLE_EQ(blocks[0].time, V + 100 - 1439.0 / 48000);
}

// Samples are scaled by 32768 without clipping and clipped only when the block is made: 1.0 and
// 1.5 become 32767, −1.0 becomes −32768, and 0.5 becomes 16384.
TEST_F(ComputerAudioTest, SamplesAreScaledUnclippedUntilTheFilterReleasesThem) {
  ComputerAudio source("Speakers", rendered, loopback, clock);
  std::vector<float> x(1440, 1.0f);
  x[1] = -1.0f;
  x[2] = 1.5f;
  x[3] = 0.5f;
  source.feed(x, 48000, 5.0);
  const auto blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].block[0], 32767);  // 32768.0 clipped on release
  EXPECT_EQ(blocks[0].block[1], -32768);
  EXPECT_EQ(blocks[0].block[2], 32767);
  EXPECT_EQ(blocks[0].block[3], 16384);
}

TEST_F(ComputerAudioTest, TicksFillSilenceAndFeedEndsTheIdleSpell) {
  ComputerAudio source("Speakers", rendered, loopback, clock);
  const double t_end = source.stream_state().t_end;
  EXPECT_EQ(t_end, 1000.0);
  // The tick time minus a 0.05 s margin gives the gap; here the gap is 0.0999 s.
  source.tick(t_end + 0.05 + 0.0999);  // a gap of 0.1 s or less adds nothing
  EXPECT_EQ(source.stream_state().buffered, 0u);
  EXPECT_FALSE(source.stream_state().idle);
  // 0.25 s × 48000 = 12000 zeros. That is eight blocks (11520 samples) with 480 left over,
  // starting at the old stream end.
  source.tick(t_end + 0.05 + 0.25001);  // a gap of 0.25 s: 12000 zeros stamped t_end
  auto blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 8u);
  EXPECT_EQ(blocks[0].time, t_end);
  EXPECT_DOUBLE_EQ(blocks[7].time, t_end + 7 * 0.03);
  EXPECT_EQ(blocks[0].block, Block(1440, 0));
  auto state = source.stream_state();
  EXPECT_EQ(state.buffered, 12000u - 8 * 1440);
  EXPECT_EQ(state.t_end, t_end + 0.25);
  EXPECT_TRUE(state.idle);
  // A chunk 0.07 s after the end: 3360 zeros first, then the chunk.
  source.feed(std::vector<float>(480, 0.5f), 48000, state.t_end + 0.07001);
  EXPECT_EQ(drain(*source.frames()).size() * 1440 + source.stream_state().buffered, 480u + 3360 + 480);
  state = source.stream_state();
  EXPECT_FALSE(state.idle);
  // The new end is the chunk's time plus its length, 480/48000 = 0.01 s.
  EXPECT_DOUBLE_EQ(state.t_end, t_end + 0.25 + 0.07001 + 0.01);
  // An early chunk after another idle spell gets no zeros.
  source.tick(state.t_end + 0.3);
  EXPECT_TRUE(source.stream_state().idle);
  drain(*source.frames());
  const std::size_t before = source.stream_state().buffered;
  // A chunk stamped before the stream end adds only its own 480 samples, yet it still ends the
  // idle spell.
  source.feed(std::vector<float>(480, 0.5f), 48000, source.stream_state().t_end - 1.0);
  EXPECT_EQ(source.stream_state().buffered + 1440 * drain(*source.frames()).size(), before + 480);
  EXPECT_FALSE(source.stream_state().idle);
}

TEST_F(ComputerAudioTest, StreamEndNeverMovesBack) {
  ComputerAudio source("Speakers", rendered, loopback, clock);
  source.feed(std::vector<float>(480, 0.1f), 48000, 1000.5);
  // 480 samples at 1000.5 end the stream at 1000.51.
  EXPECT_DOUBLE_EQ(source.stream_state().t_end, 1000.51);
  source.feed(std::vector<float>(480, 0.1f), 48000, 1000.2);
  // An earlier-stamped chunk extends the end by its own 0.01 s instead of pulling the end back.
  EXPECT_DOUBLE_EQ(source.stream_state().t_end, 1000.52);
  source.feed(std::vector<float>(480, 0.1f), 48000, 1000.52);
  EXPECT_EQ(drain(*source.frames()).size(), 1u);  // three chunks complete one block
}

TEST_F(ComputerAudioTest, OnlyAClockJumpCapsTheSilence) {
  struct Case {
    double gap;           // seconds the stream fell behind when the tick comes
    double filled;        // seconds of zeros added
  };
  // Gaps up to 59.5 s are filled in full; 61 s and 3600 s are capped at MAX_FILL_S.
  for (const Case& c : std::vector<Case>{{3.0, 3.0}, {30.0, 30.0}, {59.5, 59.5}, {61.0, ComputerAudio::MAX_FILL_S},
                                         {3600.0, ComputerAudio::MAX_FILL_S}}) {
    ComputerAudio source("Speakers", rendered, loopback, clock);
    const double start = source.stream_state().t_end;
    source.tick(start + 0.05 + c.gap);
    const std::size_t samples = drain(*source.frames()).size() * 1440 + source.stream_state().buffered;
    EXPECT_EQ(samples, std::size_t(c.filled * 48000)) << c.gap;
    // The stream end moves by the full gap even when the fill is capped.
    EXPECT_DOUBLE_EQ(source.stream_state().t_end, start + c.gap) << c.gap;
  }
}

TEST_F(ComputerAudioTest, ClockJumpFillIsCapped) {
  ComputerAudio source("Speakers", rendered, loopback, clock);
  LogCapture log;
  source.tick(1000.0 + 3600);  // an hour after the computer went to sleep
  const auto state = source.stream_state();
  const std::size_t samples = drain(*source.frames()).size() * 1440 + state.buffered;
  EXPECT_EQ(samples, std::size_t(ComputerAudio::MAX_FILL_S * 48000));
  // After a capped fill, the end is the tick time minus the 0.05 s margin.
  EXPECT_DOUBLE_EQ(state.t_end, 1000.0 + 3600 - 0.05);
  EXPECT_TRUE(log.contains("WARNING computer audio:"));
  // The same after an idle spell when sound returns much later.
  source.feed(std::vector<float>(480, 0.1f), 48000, state.t_end + 7200);
  const std::size_t after = drain(*source.frames()).size() * 1440 + source.stream_state().buffered;
  // A chunk arriving long after an idle spell adds at most one more capped fill plus its own
  // samples.
  EXPECT_LE(after, samples + std::size_t(ComputerAudio::MAX_FILL_S * 48000) + 480);
}

TEST_F(ComputerAudioTest, OneResamplerPerCaptureRate) {
  ComputerAudio source("Speakers", rendered, loopback, clock);
  const std::vector<float> x(441, 0.1f);
  // A separate resampler with the same rates predicts how many samples the source's resampler
  // yields.
  Resampler reference(44100, 48000);
  const std::size_t first = reference.push(x).size();
  source.feed(x, 44100, 1000.0);
  EXPECT_EQ(source.stream_state().resampler_src, 44100);
  EXPECT_EQ(source.stream_state().buffered, first);
  source.feed(std::vector<float>(480, 0.1f), 48000, 1000.01);  // bypasses the resampler
  EXPECT_EQ(source.stream_state().resampler_src, 44100);
  source.feed(x, 44100, 1000.02);  // continues it, history included
  EXPECT_EQ(source.stream_state().resampler_src, 44100);
  // The second 44100 Hz chunk continues the first resampler with its history. That is why its
  // count matches the reference's second push rather than a fresh first push.
  EXPECT_EQ(source.stream_state().buffered, first + 480 + reference.push(x).size());
  source.feed(std::vector<float>(320, 0.1f), 32000, 1000.03);
  EXPECT_EQ(source.stream_state().resampler_src, 32000);
  LogCapture log;
  // A chunk at 0 Hz is dropped and logged, and the 32000 Hz resampler is kept.
  source.feed(std::vector<float>(320, 0.1f), 0, 1000.04);  // a nonsense rate is dropped
  EXPECT_EQ(source.stream_state().resampler_src, 32000);
  EXPECT_TRUE(log.contains("chunk at 0 Hz dropped"));
}

TEST_F(ComputerAudioTest, TheCaptureDrivesFeedAndTick) {
  ComputerAudio source("Speakers", rendered, loopback, clock);
  source.open();
  // Open gives the loopback the source's feed and tick callbacks.
  ASSERT_TRUE(loopback->feed);
  loopback->feed(std::vector<float>(1440, 0.1f), 48000, 1000.0);
  EXPECT_EQ(drain(*source.frames()).size(), 1u);
  // The block ends the stream at 1000.03. The tick at 1000.5, minus the 0.05 margin, leaves 0.42 s
  // = 20160 samples = 14 blocks. The test also accepts 13 blocks, to allow for rounding.
  loopback->tick(1000.5);  // about 0.42 s of silence
  const std::size_t silent = drain(*source.frames()).size();
  EXPECT_GE(silent, 13u);
  EXPECT_LE(silent, 14u);
}

}  // namespace
}  // namespace vorlang
