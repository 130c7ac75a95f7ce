// Reading the 16-bit PCM WAV files that the speech command writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platforms {

struct Wav16 {
  int rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;  // interleaved frames
};

// Throws std::runtime_error for a file that is not 16-bit PCM WAV.
Wav16 read_wav16(const std::filesystem::path& path);

}  // namespace platforms
