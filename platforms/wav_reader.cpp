#include "platforms/wav_reader.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "support/files.h"

namespace platforms {
namespace {

std::uint32_t u32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

[[noreturn]] void bad(const std::filesystem::path& path, const char* why) {
  throw std::runtime_error(path.string() + ": " + why);
}

}  // namespace

Wav16 read_wav16(const std::filesystem::path& path) {
  auto data = support::read_file(path);
  if (!data) bad(path, "cannot be read");
  const std::string& b = *data;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) bad(path, "not a WAV file");
  Wav16 wav;
  bool have_format = false;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::string id = b.substr(at, 4);
    std::size_t size = u32(b, at + 4);
    std::size_t body = at + 8;
    std::size_t available = std::min(size, b.size() - body);
    if (id == "fmt ") {
      if (available < 16) bad(path, "short format chunk");
      std::uint16_t tag = u16(b, body);
      if (tag == 0xFFFE && available >= 26) tag = u16(b, body + 24);  // extensible: the sub-format
      if (tag != 1) bad(path, "not PCM");
      wav.channels = u16(b, body + 2);
      wav.rate = static_cast<int>(u32(b, body + 4));
      if (u16(b, body + 14) != 16) bad(path, "not 16-bit samples");
      if (wav.channels < 1) bad(path, "no channels");
      have_format = true;
    } else if (id == "data") {
      if (!have_format) bad(path, "data before format");
      std::size_t frame = 2 * static_cast<std::size_t>(wav.channels);
      std::size_t frames = available / frame;
      wav.samples.resize(frames * wav.channels);
      for (std::size_t i = 0; i < wav.samples.size(); ++i) {
        wav.samples[i] = static_cast<std::int16_t>(u16(b, body + 2 * i));
      }
      return wav;
    }
    at = body + size + (size & 1);
  }
  bad(path, "no audio data");
}

}  // namespace platforms
