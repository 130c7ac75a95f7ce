// Mono 16-bit PCM WAV files that stay valid after every write: the canonical 44-byte header
// goes out with the first samples, and each later append rewrites the two size fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "support/file_handle.h"

namespace vorlang {

// Where one input's audio goes. Call writes through this so tests can make writes fail.
class AudioFile {
 public:
  virtual ~AudioFile() = default;
  // Appends samples; throws std::system_error and leaves the file as it was on failure.
  virtual void append(const int16_t* samples, size_t count) = 0;
  // Finishes the file (a file that never got samples becomes a bare header) and closes it.
  virtual void close() = 0;
};

class WavWriter : public AudioFile {
 public:
  // Creates the file, refusing an existing one (std::filesystem::filesystem_error, EEXIST).
  static std::unique_ptr<WavWriter> create(const std::filesystem::path& path, int rate);
  ~WavWriter() override;

  void append(const int16_t* samples, size_t count) override;
  void close() override;

 private:
  WavWriter(std::filesystem::path path, support::FileHandle file, int rate);
  void write_at(std::string_view data, uint64_t offset);
  void write_sizes(uint64_t data_bytes);

  std::filesystem::path path_;
  support::FileHandle file_;
  int rate_;
  uint64_t data_bytes_ = 0;
  bool header_written_ = false;
};

}  // namespace vorlang
