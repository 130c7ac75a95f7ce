/*
 * Implements the replay source. The constructor fixes the rate from the file before anything is
 * decoded. The first open decodes the whole file at that rate and gives the samples to a
 * background thread. That thread cuts them into blocks with put_replay_blocks and then queues
 * EndOfStream.
 */
#include "vorlang/audio/replay_source.h"

#include <filesystem>

#include "support/thread.h"
#include "vorlang/audio/dsp/constants.h"
#include "vorlang/audio/dsp/wav.h"

namespace vorlang {

namespace {

// Tries the WAV header first. If that gives no rate and FFmpeg is available, it asks FFmpeg for
// the stream's rate; otherwise it falls back to RATE.
int choose_rate(const std::string& path) {
  int64_t file_rate = RATE;
  if (const std::optional<int64_t> rate = wav_rate(path)) {
    file_rate = *rate;
  } else if (ffmpeg_available()) {
    // A file FFmpeg cannot open keeps the processing rate: opening the source tells its cause.
    try {
      file_rate = ffmpeg_stream_rate(path);
    } catch (const DecodeError&) {
    }
  }
  // Only two rates are used. For example, a 44100 Hz file gets MIC_RATE, and a 22050 Hz file gets
  // RATE.
  return file_rate >= 32000 ? MIC_RATE : RATE;
}

}  // namespace

void put_replay_blocks(FrameQueue& frames, std::vector<int16_t> samples, int rate) {
  const std::size_t n = block_samples(rate);
  // Appends 2 × rate zero samples, which is two seconds of silence at the chosen rate.
  samples.resize(samples.size() + 2 * static_cast<std::size_t>(rate), 0);
  const std::size_t length = samples.size();
  // The strict < skips a block that would end exactly at the end. For example, with length 10 and
  // n 5, only samples 0..4 are put, so the last 1 to n samples are always dropped.
  for (std::size_t start = 0; start + n < length; start += n) {
    frames.put(Block(samples.begin() + static_cast<std::ptrdiff_t>(start),
                     samples.begin() + static_cast<std::ptrdiff_t>(start + n)));
  }
}

ReplaySource::ReplaySource(std::string path) : path_(std::move(path)), rate_(choose_rate(path_)) {}

std::string ReplaySource::name() { return std::filesystem::path(path_).filename().string(); }

int ReplaySource::open() {
  // exchange returns true on every call after the first, so the file is decoded and fed once only.
  if (opened_.exchange(true)) return rate_;
  // Decoded here, so that a file that cannot be replayed fails the replay before its call starts.
  std::vector<int16_t> samples;
  try {
    samples = decode_file(path_, rate_);
  } catch (const std::system_error& error) {
    // A system_error is reported with its error code's message instead of what().
    throw DecodeError("can't read " + path_ + ": " + error.code().message());
  } catch (const std::exception& error) {
    throw DecodeError("can't read " + path_ + ": " + error.what());
  }
  // The thread captures copies of frames_ and rate_, not this.
  auto frames = frames_;
  const int rate = rate_;
  // The samples move into the thread, which then owns the only copy.
  support::start_background("replay-feed", [frames, rate, samples = std::move(samples)]() mutable {
    put_replay_blocks(*frames, std::move(samples), rate);
    frames->put(EndOfStream{});
  });
  return rate_;
}

}  // namespace vorlang
