/*
 * Decodes an audio file into 16-bit mono samples at a requested rate. decode_file parses the
 * header; a WAV header the reader accepts with a nonzero rate goes to read_wav, which reads the
 * 16-bit PCM frames, averages channels and returns them unchanged, decimated from MIC_RATE to
 * RATE, or linearly interpolated. Other files go to ffmpeg_decode, except that a file marked
 * RIFF/WAVE whose header was refused reports the reader's reason when FFmpeg is absent or fails.
 * wav_rate and read_wav_header read the header alone.
 */
#include "vorlang/audio/dsp/wav.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <string_view>
#include <system_error>

#include "support/format.h"
#include "vorlang/audio/dsp/constants.h"
#include "vorlang/audio/dsp/decimator.h"
#include "vorlang/audio/dsp/pynum.h"

namespace vorlang {

namespace {

// Little-endian 16-bit read; callers cast the result to int16_t to get the signed sample.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::ifstream open_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Directories are refused up front with is_a_directory; the error_code overload keeps
  // is_directory itself from throwing.
  if (std::filesystem::is_directory(path, ec)) {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory), path.string());
  }
  std::ifstream in(path, std::ios::binary);
  // Falls back to ENOENT when a failed open left errno at zero, so the system_error always carries
  // a code.
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
  return in;
}

bool read_exact(std::ifstream& in, uint8_t* out, std::size_t n) {
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount()) == n;
}

std::string refusal_text(const support::wav::HeaderError& error) {
  using support::wav::Problem;
  switch (error.problem()) {
    case Problem::cut_header: return "file ends inside the WAV header";
    case Problem::not_riff: return "file does not start with RIFF id";
    case Problem::not_wave: return "not a WAVE file";
    case Problem::chunks_missing: return "fmt chunk and/or data chunk missing";
    case Problem::fmt_too_short: return "fmt chunk too short";
    case Problem::fmt_cut: return "file ends inside the fmt chunk";
    case Problem::unknown_format: return "unknown format: " + std::to_string(error.tag());
    case Problem::extensible_too_short: return "extensible fmt chunk too short";
    case Problem::unknown_extended: return "unknown extended format";
    case Problem::no_channels: return "bad # of channels";
    case Problem::bad_sample_width: return "bad sample width";
    case Problem::data_before_fmt: return "data chunk before fmt chunk";
  }
  // Reached only for a problem value outside the cases above.
  return error.what();
}

WavHeader parse_header(std::ifstream& in) {
  try {
    return support::wav::read_header(in);
  } catch (const support::wav::HeaderError& error) {
    // Turns the library's error into WavFormatError with the words above, the type that
    // decode_file and wav_rate catch.
    throw WavFormatError(refusal_text(error));
  }
}

std::vector<int16_t> read_wav(const std::filesystem::path& path, int rate) {
  std::ifstream in = open_file(path);
  const WavHeader header = parse_header(in);
  if (header.sample_width != 2) throw DecodeError(ONLY_16_BIT_MESSAGE);
  // A very low rate would be stretched into billions of samples.
  if (header.rate < MIN_WAV_RATE) throw DecodeError(support::format(LOW_RATE_MESSAGE, header.rate));
  const int ch = header.channels;
  const uint64_t frame = 2ull * ch;
  // Read what the data chunk declares, as far as the file holds it; never trust the size for
  // an allocation beyond the file's end.
  in.seekg(0, std::ios::end);
  const uint64_t file_size = static_cast<uint64_t>(in.tellg());
  const uint64_t available = file_size > header.data_offset ? file_size - header.data_offset : 0;
  // Declared size rounded down to whole frames, then capped by the bytes past data_offset, so a
  // header claiming 4 GiB allocates only what the file holds; a remainder can then come only from
  // the file's end, e.g. 8 bytes declared, 7 present and 2-byte frames give 7 % 2 != 0.
  const uint64_t wanted = (header.data_size / frame) * frame;
  const uint64_t bytes = std::min(wanted, available);
  if (bytes % frame != 0) throw DecodeError("the WAV data ends inside a frame: the file is cut short");
  std::vector<uint8_t> raw(bytes);
  in.seekg(static_cast<std::streamoff>(header.data_offset));
  if (bytes > 0 && !read_exact(in, raw.data(), bytes)) throw DecodeError("can't read the WAV data");
  const std::size_t frames = bytes / frame;

  const int64_t src = header.rate;
  if (ch == 1) {
    std::vector<int16_t> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) mono[i] = static_cast<int16_t>(le16(raw.data() + 2 * i));
    if (src == rate) return mono;
    if (src == MIC_RATE && rate == RATE) {
      // An empty signal returns nothing without building a decimator.
      if (mono.empty()) return {};
      Decimator decimate;
      return decimate(std::span<const int16_t>(mono));
    }
    std::vector<double> x(mono.begin(), mono.end());
    return interpolate(x, src, rate);
  }
  // Channels are summed as signed samples in double and divided, then truncated toward zero here
  // or in interpolate, so −1.5 becomes −1.
  std::vector<double> mean(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double sum = 0.0;
    for (int c = 0; c < ch; ++c) sum += static_cast<int16_t>(le16(raw.data() + (i * ch + c) * 2));
    mean[i] = sum / ch;
  }
  if (src == rate) {
    std::vector<int16_t> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = trunc_int16(mean[i]);
    return out;
  }
  if (src == MIC_RATE && rate == RATE) {
    if (mean.empty()) return {};
    Decimator decimate;
    return decimate(std::span<const double>(mean));
  }
  return interpolate(mean, src, rate);
}

}  // namespace

std::vector<int16_t> interpolate(const std::vector<double>& x, int64_t src, int64_t rate) {
  const auto len = static_cast<int64_t>(x.size());
  if (len == 0) return {};
  // Output count len × rate / src, rounded down in 64-bit integers; e.g. 100 samples at 44100 to
  // 16000 give 36.
  const int64_t n = (len * rate) / src;
  std::vector<int16_t> out(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    // From position len − 1 on the last sample is repeated, since no x[j + 1] exists: 3 samples at
    // 16000 to 48000 give positions 0, 1/3, …, 8/3, and those at 2, 7/3 and 8/3 all take x[2].
    const double p = static_cast<double>(i * src) / static_cast<double>(rate);
    double value;
    if (p >= static_cast<double>(len - 1)) {
      value = x[len - 1];
    } else {
      const auto j = static_cast<int64_t>(std::floor(p));
      value = x[j] + (x[j + 1] - x[j]) * (p - static_cast<double>(j));
    }
    out[i] = trunc_int16(value);
  }
  return out;
}

WavHeader read_wav_header(const std::filesystem::path& path) {
  std::ifstream in = open_file(path);
  return parse_header(in);
}

std::optional<int64_t> wav_rate(const std::filesystem::path& path) {
  try {
    return read_wav_header(path).rate;
  } catch (const WavFormatError&) {
    return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::vector<int16_t> decode_file(const std::filesystem::path& path, int rate) {
  std::ifstream in = open_file(path);
  char start[12] = {};
  in.read(start, sizeof start);
  const bool marked_wav = in.gcount() == 12 && std::string_view(start, 4) == "RIFF" &&
                          std::string_view(start + 8, 4) == "WAVE";
  // A file shorter than 12 bytes leaves the stream failed at its end; clear() lets seekg rewind it
  // for the header parse.
  in.clear();
  in.seekg(0);
  std::optional<WavFormatError> refused;
  try {
    // A rate of 0 falls through to FFmpeg with nothing refused; DecodeErrors from read_wav (sample
    // width, low rate, cut frames) are not caught, so FFmpeg is not tried for them.
    if (parse_header(in).rate != 0) return read_wav(path, rate);
  } catch (const WavFormatError& error) {
    refused = error;
  }
  if (refused && marked_wav) {
    const DecodeError damaged(support::format(DAMAGED_WAV_MESSAGE, std::string(refused->what())));
    if (!ffmpeg_available()) throw damaged;
    // FFmpeg may read what our reader refuses (floating-point samples, say); when it cannot
    // either, the reader's reason says more about a WAV file than FFmpeg's.
    try {
      return ffmpeg_decode(path, rate);
    } catch (const DecodeError&) {
      throw damaged;
    }
  }
  // Files without the RIFF/WAVE mark, and headers with rate 0, go to FFmpeg whatever the reader
  // said.
  return ffmpeg_decode(path, rate);
}

}  // namespace vorlang
