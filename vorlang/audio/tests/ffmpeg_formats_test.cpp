// Recordings in other formats, decoded through FFmpeg: FLAC and MP3 files that sox made at build
// time from one WAV file (a 440 Hz tone, 1 s, 48 kHz), checked against that WAV file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <variant>

#include "vorlang/audio/dsp/wav.h"
#include "vorlang/audio/replay_source.h"

namespace vorlang {
namespace {
namespace fs = std::filesystem;

const fs::path FILES = AUDIO_FORMAT_FILES;
constexpr int TONE_HZ = 440;

double rms(const std::vector<int16_t>& x) {
  double sum = 0;
  for (int16_t v : x) sum += double(v) * v;
  return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

// Rises from below -level to above +level: the cycles of a tone of amplitude above `level`, blind
// to the low noise an encoder leaves in its padding.
int cycles(const std::vector<int16_t>& x, int level = 4000) {
  int count = 0;
  bool low = false;
  for (int16_t v : x) {
    if (v < -level) low = true;
    if (low && v > level) {
      ++count;
      low = false;
    }
  }
  return count;
}

TEST(FfmpegFormats, TheBuildHasFfmpeg) { EXPECT_TRUE(ffmpeg_available()); }

// FLAC is lossless: at the file's own rate FFmpeg gives the WAV reader's samples exactly.
TEST(FfmpegFormats, FlacGivesTheSamplesOfItsWav) {
  const auto wav = decode_file(FILES / "tone.wav", 48000);
  ASSERT_EQ(wav.size(), 48000u);
  EXPECT_EQ(wav_rate(FILES / "tone.flac"), std::nullopt);  // not a WAV file: the FFmpeg path
  EXPECT_EQ(ffmpeg_stream_rate(FILES / "tone.flac"), 48000);
  EXPECT_EQ(decode_file(FILES / "tone.flac", 48000), wav);
}

// Lossy or resampled: the tone keeps its length, loudness and pitch.
TEST(FfmpegFormats, Mp3AndResampledFlacKeepTheTone) {
  const double reference = rms(decode_file(FILES / "tone.wav", 48000));
  struct Case {
    const char* file;
    int rate;
    size_t slack;  // samples an encoder may add before and after
  };
  for (const Case& c : {Case{"tone.flac", 16000, 16}, Case{"tone.mp3", 48000, 2400}, Case{"tone.mp3", 16000, 800}}) {
    const auto x = decode_file(FILES / c.file, c.rate);
    EXPECT_NEAR(double(x.size()), double(c.rate), double(c.slack)) << c.file << " " << c.rate;
    EXPECT_NEAR(rms(x), reference, reference * 0.05) << c.file << " " << c.rate;
    EXPECT_NEAR(cycles(x), TONE_HZ, 2) << c.file << " " << c.rate;
  }
}

// The replay source takes FFmpeg's stream rate and replays the whole recording.
TEST(FfmpegFormats, AFlacRecordingIsReplayed) {
  ReplaySource source((FILES / "tone.flac").string());
  EXPECT_EQ(source.rate(), 48000);
  EXPECT_EQ(source.open(), 48000);
  size_t samples = 0;
  while (true) {
    auto item = source.frames()->get(std::chrono::seconds(10));
    ASSERT_TRUE(item) << "no end item";
    if (std::holds_alternative<EndOfStream>(*item)) break;
    samples += std::get<Block>(*item).size();
  }
  // The recording and two seconds of silence, in whole blocks.
  EXPECT_NEAR(double(samples), 3.0 * 48000, 1440.0);
}

}  // namespace
}  // namespace vorlang
