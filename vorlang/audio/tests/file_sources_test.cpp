// The test file source (real-time pacing on a virtual clock) and the replay source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/format.h"
#include "support/testing/temp_dir.h"
#include "vorlang/audio/dsp/wav.h"
#include "vorlang/audio/file_source.h"
#include "vorlang/audio/replay_source.h"
#include "vorlang/audio/tests/test_support.h"
#include "vorlang/audio/tests/wav_writer.h"

namespace vorlang {
namespace {

using testing::LogCapture;
using testing::ManualClock;
using testing::ScopedEnv;

// Unlike the fake computer audio, these sources queue bare Blocks with no time stamp.
std::vector<Block> drain(FrameQueue& frames) {
  std::vector<Block> blocks;
  while (auto item = frames.try_get()) blocks.push_back(std::get<Block>(*item));
  return blocks;
}

// Sample i of a recognisable signal.
int16_t ramp(std::size_t i) { return int16_t(i % 30011); }

std::vector<int16_t> ramp_signal(std::size_t n) {
  std::vector<int16_t> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = ramp(i);
  return x;
}

class FileSourceTest : public ::testing::Test {
 protected:
  // All three variables are unset for the fixture's lifetime, so stall, loop and hold stay off
  // unless a test sets them.
  FileSourceTest()
      : stall_env("RIRAZOZADEZ_FAKE_STALL", nullptr),
        loop_env("RIRAZOZADEZ_FAKE_LOOP", nullptr),
        hold_env("RIRAZOZADEZ_FAKE_HOLD", nullptr) {}
  // Released in the destructor body, before the temp dir member is destroyed.
  ~FileSourceTest() override { clock->release(); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
  support::testing::TempDir dir;
  ScopedEnv stall_env;
  ScopedEnv loop_env;
  ScopedEnv hold_env;
};

TEST_F(FileSourceTest, PlaysTheFileInRealTimeThenSilence) {
  testing::write_wav(dir / "caller.wav", ramp_signal(144000), 48000);  // 3 s
  LogCapture log;
  FileSource source((dir / "caller.wav").string(), clock);
  EXPECT_EQ(source.name(), "fake:caller.wav");
  EXPECT_EQ(source.rate(), 48000);
  EXPECT_EQ(source.open(), 48000);
  EXPECT_TRUE(log.contains("fake mic open: caller.wav"));
  // Block k is due at k × 0.03 s, so blocks 0 to 99 are due by 2.995 s. That covers exactly the
  // 144000 samples of the file.
  clock->run_until(1000.0 + 2.995);
  auto blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 100u);
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    ASSERT_EQ(blocks[k].size(), 1440u);
    EXPECT_EQ(blocks[k].front(), ramp(k * 1440));
    EXPECT_EQ(blocks[k].back(), ramp(k * 1440 + 1439));
  }
  // After the file ends, delivery goes on at the same pace with blocks of zeros: 3.00 to 3.27 s
  // gives 10 blocks.
  clock->run_until(1000.0 + 3.295);
  blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 10u);
  for (const Block& b : blocks) EXPECT_EQ(b, Block(1440, 0));
}

TEST_F(FileSourceTest, SixteenKilohertzFileIsDeliveredAt48k) {
  testing::write_wav(dir / "low.wav", std::vector<int16_t>(480, 100), 16000);
  FileSource source((dir / "low.wav").string(), clock);
  EXPECT_EQ(source.open(), 48000);
  // The 480 samples at 16 kHz last 30 ms and become one 1440-sample block at 48 kHz. A constant
  // signal keeps its value, 100, through the resampling.
  clock->run_until(1000.0 + 0.005);
  const auto blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], Block(1440, 100));
}

TEST_F(FileSourceTest, ShortFileIsPaddedAndLoopsAfterEightSeconds) {
  ScopedEnv loop("RIRAZOZADEZ_FAKE_LOOP", "1");
  testing::write_wav(dir / "s.wav", ramp_signal(2000), 48000);
  FileSource source((dir / "s.wav").string(), clock);
  EXPECT_TRUE(source.loop());
  source.open();
  // Running to 8.155 s makes blocks 0 to 271 due.
  clock->run_until(1000.0 + 0.03 * 272 - 0.005);
  const auto blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 272u);
  // Block 1 starts at sample 1440, so index 559 is sample 1999, the file's last; after it come
  // zeros.
  EXPECT_EQ(blocks[1][559], ramp(1999));
  EXPECT_EQ(blocks[1][560], 0);
  // The file ends at 2000; 8 s later is 386000, and the next block boundary is 269 x 1440.
  EXPECT_EQ(blocks[268], Block(1440, 0));
  // The repeat starts on a block boundary, so block 269 is identical to block 0.
  EXPECT_EQ(blocks[269], blocks[0]);
  EXPECT_EQ(blocks[270], blocks[1]);
}

TEST_F(FileSourceTest, OnlyTheValueOneLoops) {
  // Anything other than the exact string "1" leaves looping off, including "true" and the empty
  // string.
  for (const char* value : {"true", "yes", "0", ""}) {
    ScopedEnv loop("RIRAZOZADEZ_FAKE_LOOP", value);
    EXPECT_FALSE(FileSource("x.wav", clock).loop()) << value;
  }
  // Settings handed in by the owner replace the process environment.
  const EnvReader given = [](const std::string& name) -> std::optional<std::string> {
    if (name == "RIRAZOZADEZ_FAKE_LOOP") return "1";
    if (name == "RIRAZOZADEZ_FAKE_STALL") return "10:5";
    return std::nullopt;
  };
  FileSource owned("x.wav", clock, given);
  EXPECT_TRUE(owned.loop());
  EXPECT_EQ(owned.stall(), std::make_pair(10.0, 5.0));
}

TEST_F(FileSourceTest, StallStopsDeliveryUntilReopened) {
  ScopedEnv stall("RIRAZOZADEZ_FAKE_STALL", "10:5");
  testing::write_wav(dir / "long.wav", ramp_signal(48000 * 20), 48000);
  LogCapture log;
  FileSource source((dir / "long.wav").string(), clock);
  ASSERT_EQ(source.stall(), std::make_pair(10.0, 5.0));
  source.open();
  clock->run_until(1000.0 + 12.5);
  auto blocks = drain(*source.frames());
  // Steps start every 0.03 s, and step 333 begins at 9.99 s, so blocks 0 to 333 are delivered.
  // After that the source stops running.
  ASSERT_EQ(blocks.size(), 334u);  // the steps that started before 10 s
  EXPECT_FALSE(source.running());
  source.open();  // the engine's reopen after 2.5 s without blocks
  clock->run_until(1000.0 + 14.9);
  // The sleep runs from 10 s to 15 s, and the reopen does not cut it short.
  EXPECT_TRUE(drain(*source.frames()).empty());  // the stall's sleep lasts 5 s
  clock->run_until(1000.0 + 15.2);
  blocks = drain(*source.frames());
  ASSERT_FALSE(blocks.empty());
  // Block 334 is the next unplayed one, so the stall drops no audio; it only delays it.
  EXPECT_EQ(blocks[0].front(), ramp(334 * 1440));  // the audio that was due at 10 s
}

TEST_F(FileSourceTest, NothingIsDeliveredWhileTheHoldFileExists) {
  ScopedEnv hold("RIRAZOZADEZ_FAKE_HOLD", (dir / "held").c_str());
  testing::write_wav(dir / "long.wav", ramp_signal(48000 * 20), 48000);
  FileSource source((dir / "long.wav").string(), clock);
  source.open();
  clock->run_until(1000.0 + 0.295);
  // Blocks are due at 0.00 to 0.27 s, which makes 10.
  ASSERT_EQ(drain(*source.frames()).size(), 10u);
  std::ofstream(dir / "held") << "";
  clock->run_until(1000.0 + 0.895);
  // While the hold file exists, the steps from 0.30 to 0.87 s deliver nothing, and the file
  // position does not advance.
  EXPECT_TRUE(drain(*source.frames()).empty());
  std::filesystem::remove(dir / "held");
  clock->run_until(1000.0 + 0.995);
  const auto blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 4u);                   // the steps at 0.90 to 0.99 s
  EXPECT_EQ(blocks[0].front(), ramp(10 * 1440));  // on from where it fell silent
}

TEST_F(FileSourceTest, CloseAndReopenContinueWhereItPaused) {
  testing::write_wav(dir / "p.wav", ramp_signal(48000 * 5), 48000);
  FileSource source((dir / "p.wav").string(), clock);
  source.open();
  clock->run_until(1000.0 + 0.295);
  // Block 10 is the next unplayed one when the source closes.
  ASSERT_EQ(drain(*source.frames()).size(), 10u);
  source.close();
  clock->run_until(1000.0 + 2.295);
  EXPECT_TRUE(drain(*source.frames()).empty());
  source.open();
  // Over the 30 ms after reopening, exactly one block is due, and it resumes at block 10 of the
  // file.
  clock->run_until(1000.0 + 2.325);
  const auto blocks = drain(*source.frames());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].front(), ramp(10 * 1440));
}

TEST_F(FileSourceTest, MissingFileFailsEveryOpenUntilItAppears) {
  FileSource source((dir / "later.wav").string(), clock);
  // A failed open is not remembered: each call tries the file again.
  EXPECT_THROW(source.open(), std::system_error);
  EXPECT_THROW(source.open(), std::system_error);
  testing::write_wav(dir / "later.wav", {1, 2, 3}, 48000);
  // Even a three-sample file opens, at the 48 kHz delivery rate.
  EXPECT_EQ(source.open(), 48000);
}

TEST_F(FileSourceTest, MalformedStallIsRefusedAtConstruction) {
  // These values are refused: a non-number, one field, a negative length and NaN.
  for (const char* value : {"ten:5", "10", "10:-1", "nan:1"}) {
    ScopedEnv stall("RIRAZOZADEZ_FAKE_STALL", value);
    EXPECT_THROW(FileSource("x.wav", clock), std::invalid_argument) << value;
  }
  ScopedEnv extra("RIRAZOZADEZ_FAKE_STALL", "1:2:3");
  // Only the first two fields are used; the third is ignored.
  EXPECT_EQ(FileSource("x.wav", clock).stall(), std::make_pair(1.0, 2.0));
}

// Replay --------------------------------------------------------------------------------------

std::vector<FrameItem> read_until_end(FrameQueue& frames) {
  std::vector<FrameItem> items;
  // Each wait is up to 10 s of real time. Without an EndOfStream the test is marked failed and the
  // items so far are returned; otherwise the last item is the EndOfStream.
  while (true) {
    auto item = frames.get(std::chrono::seconds(10));
    if (!item) {
      ADD_FAILURE() << "no end item";
      return items;
    }
    items.push_back(*item);
    if (std::holds_alternative<EndOfStream>(*item)) return items;
  }
}

TEST(ReplaySource, RecordingThenSilenceThenTheEnd) {
  support::testing::TempDir dir;
  const auto x = ramp_signal(48000);
  testing::write_wav(dir / "demo.wav", x, 48000);
  ReplaySource source((dir / "demo.wav").string());
  EXPECT_EQ(source.rate(), 48000);
  EXPECT_EQ(source.name(), "demo.wav");
  EXPECT_EQ(source.open(), 48000);
  source.close();  // does not stop the feeder
  const auto items = read_until_end(*source.frames());
  // L = 48000 + 96000; floor((L - 1) / 1440) blocks.
  ASSERT_EQ(items.size(), (144000 - 1) / 1440 + 1);
  for (std::size_t k = 0; k + 1 < items.size(); ++k) {
    const Block& b = std::get<Block>(items[k]);
    ASSERT_EQ(b.size(), 1440u);
    for (std::size_t i = 0; i < b.size(); ++i) {
      const std::size_t at = k * 1440 + i;
      // The blocks carry the recording sample for sample, then zeros.
      ASSERT_EQ(b[i], at < x.size() ? x[at] : 0);
    }
  }
  EXPECT_EQ(source.open(), 48000);  // a second open delivers nothing more
  EXPECT_FALSE(source.frames()->get(std::chrono::milliseconds(50)));
}

TEST(ReplaySource, BlockCountsAndRates) {
  support::testing::TempDir dir;
  struct Case {
    uint32_t rate;
    std::size_t samples;
    int want_rate;
    std::size_t blocks;
  };
  // The reported rate is 16000 or 48000: 44100 and 32000 go to 48000, and 22050 and 8000 go to
  // 16000. Two seconds of silence alone makes 66 blocks: (32000 − 1) / 480 = 66 at 16 kHz. Adding
  // 160 samples still gives (32160 − 1) / 480 = 66.
  for (const Case& c : std::vector<Case>{{16000, 0, 16000, 66}, {16000, 160, 16000, 66}, {44100, 0, 48000, 66},
                                         {32000, 0, 48000, 66}, {22050, 0, 16000, 66}, {8000, 0, 16000, 66}}) {
    testing::write_wav(dir / "r.wav", std::vector<int16_t>(c.samples, 5), c.rate);
    ReplaySource source((dir / "r.wav").string());
    EXPECT_EQ(source.rate(), c.want_rate) << c.rate;
    source.open();
    const auto items = read_until_end(*source.frames());
    EXPECT_EQ(items.size(), c.blocks + 1) << c.rate << " " << c.samples;
    // A block is 30 ms at the reported rate: 480 samples at 16 kHz, 1440 at 48 kHz.
    EXPECT_EQ(std::get<Block>(items[0]).size(), std::size_t(c.want_rate * 3 / 100));
  }
}

TEST(ReplaySource, AFileThatCannotBeReplayedFailsTheOpenWithItsPathAndCause) {
  support::testing::TempDir dir;
  testing::WavSpec deep;
  deep.bits = 24;
  deep.rate = 44100;
  testing::write_bytes(dir / "deep.wav", testing::wav_bytes(deep, std::string(30, '\0')));
  testing::write_bytes(dir / "notes.txt", "not audio");
  testing::write_bytes(dir / "cut.wav", testing::wav_bytes(testing::WavSpec{}, "").substr(0, 30));
  struct Case {
    std::string file;
    int rate;
    std::string cause;
    bool any_build;  // the same with FFmpeg decoding
  };
  for (const Case& c : std::vector<Case>{
           {"deep.wav", 48000, ONLY_16_BIT_MESSAGE, true},
           {"missing.wav", 16000, "No such file or directory", true},
           {"notes.txt", 16000, WAV_ONLY_MESSAGE, false},
           {"cut.wav", 16000, support::format(DAMAGED_WAV_MESSAGE, std::string("file ends inside the fmt chunk")), true}}) {
    // With FFmpeg the text file takes the FFmpeg path, so the WAV-only message cannot be expected
    // there.
    if (ffmpeg_available() && !c.any_build) continue;
    const std::string path = (dir / c.file).string();
    ReplaySource source(path);
    // The rate is reported before any open. A header the decoder cannot read, such as deep.wav,
    // still yields a rate: 44100 maps to 48000. A missing or unreadable file reports 16000.
    EXPECT_EQ(source.rate(), c.rate) << c.file;
    try {
      source.open();
      ADD_FAILURE() << c.file;
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.what(), "can't read " + path + ": " + c.cause);
    }
    // A failed open queues nothing, not even an end item.
    EXPECT_FALSE(source.frames()->get(std::chrono::milliseconds(0))) << c.file;
  }
}

}  // namespace
}  // namespace vorlang
