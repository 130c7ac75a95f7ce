/*
 * Checks decoding of audio files into 16-bit mono at a requested rate. 16-bit PCM WAV files go
 * through the built-in reader, which averages channels, passes an equal rate through, uses the
 * decimator for 48000 to 16000 Hz and interpolates otherwise; other files, or WAV headers the
 * reader refuses, go to FFmpeg when the build has it. The cases cover the reader's refusal
 * messages, cut-short and oversized files, and that content, not the file name, picks the path.
 */
#include "vorlang/audio/dsp/wav.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "support/format.h"
#include "support/testing/temp_dir.h"
#include "support/testing/wav_builder.h"
#include "vorlang/audio/dsp/decimator.h"

namespace vorlang {
namespace {

namespace testing = support::testing;
using testing::WavSpec;

// Each test gets a fresh temporary directory; file() writes raw bytes under it so headers can be
// built or damaged by hand.
class WavTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    testing::write_bytes(path, bytes);
    return path;
  }
  support::testing::TempDir dir;
};

TEST_F(WavTest, OwnRateComesBackSampleForSample) {
  std::vector<int16_t> x(4800);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = int16_t(20000 * std::sin(i * 0.05));
  testing::write_wav(dir / "a.wav", x, 48000);
  EXPECT_EQ(wav_rate(dir / "a.wav"), 48000);
  EXPECT_EQ(decode_file(dir / "a.wav", 48000), x);
  Decimator d;
  EXPECT_EQ(decode_file(dir / "a.wav", 16000), d(std::span<const int16_t>(x)));
}

TEST_F(WavTest, StereoIsAveragedAndTruncated) {
  testing::write_wav(dir / "s.wav", {1, 2, -1, -2, 32767, 32767}, 16000, 2);
  // Frames are averaged and truncated toward zero: (1 + 2) / 2 = 1.5 gives 1 and (−1 − 2) / 2 =
  // −1.5 gives −1, not −2.
  EXPECT_EQ(decode_file(dir / "s.wav", 16000), (std::vector<int16_t>{1, -1, 32767}));
}

TEST_F(WavTest, RaisedRateInterpolatesAndRepeatsTheLastSample) {
  testing::write_wav(dir / "r.wav", {0, 300, 600}, 16000);
  // 3 samples at 16000 to 48000 give 9 outputs at input positions i / 3; from position 2, the last
  // sample, outputs 6 to 8 repeat 600.
  EXPECT_EQ(decode_file(dir / "r.wav", 48000), (std::vector<int16_t>{0, 100, 200, 300, 400, 500, 600, 600, 600}));
}

TEST_F(WavTest, LoweredRateCountsAndEmptyFiles) {
  testing::write_wav(dir / "c.wav", std::vector<int16_t>(100, 7), 44100);
  // 100 × 16000 / 44100 = 36.28, rounded down to 36.
  EXPECT_EQ(decode_file(dir / "c.wav", 16000).size(), 36u);
  testing::write_wav(dir / "e.wav", {}, 16000);
  EXPECT_TRUE(decode_file(dir / "e.wav", 16000).empty());
  EXPECT_TRUE(decode_file(dir / "e.wav", 48000).empty());
  testing::write_wav(dir / "e48.wav", {}, 48000);
  // An empty 48 kHz file returns nothing before a decimator is built.
  EXPECT_TRUE(decode_file(dir / "e48.wav", 16000).empty());
}

TEST_F(WavTest, ExtensiblePcmAndSkippedChunksAreRead) {
  WavSpec ext;
  ext.extensible = true;
  EXPECT_EQ(decode_file(file("x.wav", testing::wav_bytes(ext, testing::pcm16({5, 6}))), 16000),
            (std::vector<int16_t>{5, 6}));
  WavSpec list;
  // A 3-byte chunk plus one padding byte, as RIFF chunks are padded to even length; the reader
  // must skip both.
  list.extra_chunk = std::string("LIST") + std::string("\x03\x00\x00\x00", 4) + "abc" + std::string(1, '\0');
  EXPECT_EQ(decode_file(file("l.wav", testing::wav_bytes(list, testing::pcm16({9}))), 16000),
            (std::vector<int16_t>{9}));
}

TEST_F(WavTest, HeadersTheReaderRefuses) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string refusal;  // the reader's words for a file marked as WAV; empty: not a WAV file
  };
  WavSpec floating;
  floating.tag = 3;
  floating.bits = 32;
  WavSpec no_channels;
  no_channels.channels = 0;
  WavSpec data_first;
  data_first.data_before_fmt = true;
  const std::string good = testing::wav_bytes(WavSpec{}, testing::pcm16({1, 2}));
  // "not riff", "not wave" and "empty" lack the RIFF…WAVE mark in their first 12 bytes, so they
  // expect the WAV-only message; "cut inside header" keeps the mark in its 30 bytes; "no data
  // chunk" ends after the 12-byte RIFF header and the 24-byte fmt chunk.
  const std::vector<Case> cases = {
      {"float", testing::wav_bytes(floating, std::string(8, '\0')), "unknown format: 3"},
      {"no channels", testing::wav_bytes(no_channels, ""), "bad # of channels"},
      {"data before fmt", testing::wav_bytes(data_first, testing::pcm16({1})), "data chunk before fmt chunk"},
      {"not riff", "RIFX" + good.substr(4), ""},
      {"not wave", good.substr(0, 8) + "AVI " + good.substr(12), ""},
      {"cut inside header", good.substr(0, 30), "file ends inside the fmt chunk"},
      {"no data chunk", good.substr(0, 36), "fmt chunk and/or data chunk missing"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    const auto path = file("bad.wav", c.bytes);
    EXPECT_EQ(wav_rate(path), std::nullopt) << c.name;
    // With FFmpeg, unmarked files carry FFmpeg's errors and the float file may decode, so only
    // wav_rate is checked.
    if (ffmpeg_available()) continue;  // FFmpeg's own errors then
    try {
      decode_file(path, 16000);
      ADD_FAILURE() << c.name;
    } catch (const DecodeError& error) {
      const std::string expected =
          c.refusal.empty() ? std::string(WAV_ONLY_MESSAGE) : support::format(DAMAGED_WAV_MESSAGE, c.refusal);
      EXPECT_EQ(error.what(), expected) << c.name;
    }
  }
  EXPECT_EQ(wav_rate(dir / "missing.wav"), std::nullopt);
  // A directory is refused like a missing file: open_file throws system_error, which wav_rate
  // turns into nullopt.
  EXPECT_EQ(wav_rate(dir.path()), std::nullopt);
  // A file that cannot be opened says so, whatever decoders the build has.
  try {
    decode_file(dir / "missing.wav", 16000);
    ADD_FAILURE() << "a missing file was decoded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.what(), (dir / "missing.wav").string() + ": No such file or directory");
  }
}

TEST_F(WavTest, RefusedHeadersKeepTheReadersWords) {
  const std::string good = testing::wav_bytes(WavSpec{}, testing::pcm16({1}));
  WavSpec floating;
  floating.tag = 3;
  const std::pair<std::string, std::string> rows[] = {
      {"RIFX" + good.substr(4), "file does not start with RIFF id"},
      {good.substr(0, 30), "file ends inside the fmt chunk"},
      {testing::wav_bytes(floating, ""), "unknown format: 3"},
  };
  for (const auto& [bytes, text] : rows) {
    try {
      // read_wav_header throws the reader's words alone; decode_file wraps them in the damaged-WAV
      // message.
      read_wav_header(file("h.wav", bytes));
      ADD_FAILURE() << text;
    } catch (const WavFormatError& error) {
      EXPECT_EQ(error.what(), text);
    }
  }
}

TEST_F(WavTest, OnlySixteenBitSamplesAreReplayed) {
  for (int bits : {8, 24, 32}) {
    WavSpec spec;
    spec.bits = bits;
    spec.rate = 44100;
    // Four zero samples of the given width; the header is valid, so wav_rate reports the rate, but
    // read_wav's DecodeError is not caught by decode_file, so FFmpeg never sees the file even when
    // present.
    const auto path = file("w.wav", testing::wav_bytes(spec, std::string(bits / 8 * 4, '\0')));
    EXPECT_EQ(wav_rate(path), 44100) << bits;
    try {
      decode_file(path, 48000);
      ADD_FAILURE() << bits;
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), ONLY_16_BIT_MESSAGE);
    }
  }
}

TEST_F(WavTest, ZeroRateTakesTheFfmpegPath) {
  WavSpec spec;
  spec.rate = 0;
  const auto path = file("z.wav", testing::wav_bytes(spec, testing::pcm16({1})));
  EXPECT_EQ(wav_rate(path), 0);
  // A zero rate parses, so wav_rate gives 0, but decode_file skips the reader and hands the file
  // to ffmpeg_decode, which must fail here.
  EXPECT_THROW(decode_file(path, 16000), DecodeError);
}

TEST_F(WavTest, CutShortFiles) {
  const std::string whole = testing::wav_bytes(WavSpec{}, testing::pcm16({1, 2, 3, 4}));
  // Cut inside a sample: the samples cannot be divided into frames.
  EXPECT_THROW(decode_file(file("odd.wav", whole.substr(0, whole.size() - 1)), 16000), DecodeError);
  // Cut at a frame boundary: the frames that are there.
  EXPECT_EQ(decode_file(file("short.wav", whole.substr(0, whole.size() - 2)), 16000), (std::vector<int16_t>{1, 2, 3}));
  // A stereo file cut between the two samples of a frame.
  WavSpec stereo;
  stereo.channels = 2;
  const std::string s = testing::wav_bytes(stereo, testing::pcm16({1, 2, 3, 4}));
  // Stereo frames are 4 bytes; the 6 bytes left are not a whole number of frames.
  EXPECT_THROW(decode_file(file("half.wav", s.substr(0, s.size() - 2)), 16000), DecodeError);
  // A streamed header that declares 4 GiB of data reads what the file holds.
  WavSpec streamed;
  streamed.declared_data = 0xFFFFFFFFll;
  // Only the 4 bytes the file holds are read; the declared size is never allocated.
  EXPECT_EQ(decode_file(file("stream.wav", testing::wav_bytes(streamed, testing::pcm16({8, 9}))), 16000),
            (std::vector<int16_t>{8, 9}));
}

TEST_F(WavTest, RatesBelowTheFloorAreRefusedWithTheirReason) {
  for (uint32_t rate : {1u, 999u}) {
    WavSpec spec;
    spec.rate = rate;
    const auto path = file("slow.wav", testing::wav_bytes(spec, testing::pcm16(std::vector<int16_t>(1000, 7))));
    EXPECT_EQ(wav_rate(path), rate);
    try {
      decode_file(path, 16000);
      ADD_FAILURE() << rate;
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.what(), support::format(LOW_RATE_MESSAGE, rate));
    }
  }
  WavSpec floor;
  floor.rate = MIN_WAV_RATE;
  // At the lowest accepted rate the two samples are interpolated to four.
  EXPECT_EQ(decode_file(file("floor.wav", testing::wav_bytes(floor, testing::pcm16({1, 2}))), 2000).size(), 4u);
}

TEST_F(WavTest, AHugeDeclaredFormatChunkIsRefusedWithoutReservingIt) {
  // 28 bytes whose format chunk claims 4 GiB: refused within a 256 MiB address space.
  const std::string good = testing::wav_bytes(WavSpec{}, testing::pcm16({1}));
  // The first 16 bytes of the RIFF header up to "fmt ", a chunk size of all ones, then 8 bytes of
  // the real fmt body: 28 bytes in all.
  const auto path = file("huge.wav", good.substr(0, 16) + std::string("\xff\xff\xff\xff", 4) + good.substr(20, 8));
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizers reserve their own address space";
#endif
  // EXPECT_EXIT runs this in a child process, so the address-space limit never reaches the other
  // tests; reserving the declared size would throw bad_alloc, which wav_rate does not catch, and
  // the child would not exit with 0.
  auto refused_in_little_memory = [&] {
    const rlimit limit{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &limit);
    return wav_rate(path) == std::nullopt;
  };
  EXPECT_EXIT(std::exit(refused_in_little_memory() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(WavTest, ContentDecidesNotTheName) {
  testing::write_wav(dir / "recording.bin", {3, 4}, 16000);
  EXPECT_EQ(decode_file(dir / "recording.bin", 16000), (std::vector<int16_t>{3, 4}));
  const auto fake = file("fake.wav", "ID3 not a wave file at all");
  EXPECT_EQ(wav_rate(fake), std::nullopt);
  // Neither the reader nor FFmpeg, or its absence, accepts this text, so DecodeError either way.
  EXPECT_THROW(decode_file(fake, 16000), DecodeError);
}

}  // namespace
}  // namespace vorlang

namespace vorlang {
namespace {

// Built with FFmpeg: files the WAV reader refuses are decoded by FFmpeg.
TEST(FfmpegDecoding, FloatWavAndUnreadableFiles) {
  if (!ffmpeg_available()) GTEST_SKIP() << "built without FFmpeg";
  support::testing::TempDir dir;
  testing::WavSpec floating;
  floating.tag = 3;
  floating.bits = 32;
  floating.rate = 16000;
  std::string data;
  for (float v : {0.5f, -0.25f, 0.0f, 1.0f}) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    testing::put32(data, bits);
  }
  testing::write_bytes(dir / "f.wav", testing::wav_bytes(floating, data));
  EXPECT_EQ(wav_rate(dir / "f.wav"), std::nullopt);
  EXPECT_EQ(ffmpeg_stream_rate(dir / "f.wav"), 16000);
  // The expected values are the floats × 32768, with 1.0 clipped to 32767.
  EXPECT_EQ(decode_file(dir / "f.wav", 16000), (std::vector<int16_t>{16384, -8192, 0, 32767}));
  std::string long_data;
  for (int i = 0; i < 1600; ++i) {
    const float v = 0.25f;
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    testing::put32(long_data, bits);
  }
  testing::write_bytes(dir / "long.wav", testing::wav_bytes(floating, long_data));
  const auto raised = decode_file(dir / "long.wav", 48000);  // FFmpeg's own resampler
  // 1600 samples tripled make about 4800; the tolerance leaves room for FFmpeg's own output
  // length, and the middle sample should be 0.25 × 32768 = 8192.
  EXPECT_NEAR(double(raised.size()), 4800.0, 64.0);
  EXPECT_NEAR(raised[raised.size() / 2], 8192, 2);
  testing::write_bytes(dir / "notes.wav", "plain text, not audio at all");
  EXPECT_THROW(decode_file(dir / "notes.wav", 16000), DecodeError);
  // open_file throws before any decoder is tried.
  EXPECT_THROW(decode_file(dir / "missing.ogg", 16000), std::system_error);  // cannot be opened at all
  // Marked as WAV, refused by the reader and unreadable for FFmpeg: the reader's reason.
  testing::write_bytes(dir / "cut.wav", testing::wav_bytes(testing::WavSpec{}, testing::pcm16({1})).substr(0, 30));
  try {
    decode_file(dir / "cut.wav", 16000);
    // The file is marked as WAV, so when FFmpeg fails decode_file rethrows the reader's reason.
    ADD_FAILURE() << "a cut header was decoded";
  } catch (const DecodeError& error) {
    EXPECT_STREQ(error.what(), support::format(DAMAGED_WAV_MESSAGE, "file ends inside the fmt chunk").c_str());
  }
}

}  // namespace
}  // namespace vorlang
