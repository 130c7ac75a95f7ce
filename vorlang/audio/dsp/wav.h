// Reading audio files into mono 16-bit samples at a requested rate. PCM WAV files are read
// here; any other file goes through FFmpeg when the build includes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/wav.h"

namespace vorlang {

// A header the WAV reader refuses (not RIFF/WAVE, not integer PCM, chunks missing or out of order).
class WavFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be decoded into samples; the message is shown to the user.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline const char* const WAV_ONLY_MESSAGE = "This copy replays WAV files only: convert the recording to WAV first.";
// A file that says it is a WAV file but whose header the reader refuses (format argument: why).
inline const char* const DAMAGED_WAV_MESSAGE = "the WAV file is damaged or of a kind this copy cannot read (%s)";
inline const char* const ONLY_16_BIT_MESSAGE = "only 16-bit WAV files can be replayed";
// WAV files declared below this rate are refused (format argument: the declared rate).
inline constexpr uint32_t MIN_WAV_RATE = 1000;
inline const char* const LOW_RATE_MESSAGE =
    "the WAV file declares %d samples a second; files below 1,000 a second cannot be replayed";

using WavHeader = support::wav::Header;

// Reads the header of a PCM WAV file; throws WavFormatError for a refused or cut header and
// std::system_error when the file cannot be opened.
WavHeader read_wav_header(const std::filesystem::path& path);

// The sample rate of a PCM WAV file the reader accepts (0 included), or none for any other file.
std::optional<int64_t> wav_rate(const std::filesystem::path& path);

// The whole file as mono signed 16-bit samples at `rate` Hz (channels averaged). A file that
// cannot be opened throws std::system_error; a file marked as WAV whose header is refused throws
// DecodeError(DAMAGED_WAV_MESSAGE) unless FFmpeg reads it; any other file goes to FFmpeg.
std::vector<int16_t> decode_file(const std::filesystem::path& path, int rate);

// Linear interpolation from `src` to `rate` Hz (no low-pass), each value truncated to 16 bits.
std::vector<int16_t> interpolate(const std::vector<double>& x, int64_t src, int64_t rate);

// True when this build decodes other formats through FFmpeg.
bool ffmpeg_available();

// The sample rate of the first audio stream of a media file, read without decoding (FFmpeg).
// Throws DecodeError without FFmpeg support.
int ffmpeg_stream_rate(const std::filesystem::path& path);

// The FFmpeg path of decode_file. Throws DecodeError(WAV_ONLY_MESSAGE) without FFmpeg support.
std::vector<int16_t> ffmpeg_decode(const std::filesystem::path& path, int rate);

}  // namespace vorlang
