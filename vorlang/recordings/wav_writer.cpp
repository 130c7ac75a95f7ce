#include "vorlang/recordings/wav_writer.h"

#include <string>
#include <system_error>

#include "support/wav.h"

namespace vorlang {
namespace fs = std::filesystem;
namespace wav = support::wav;

namespace {
std::string_view bytes_of(const auto& array, size_t from = 0, size_t count = std::string_view::npos) {
  return std::string_view(reinterpret_cast<const char*>(array.data()), array.size()).substr(from, count);
}
}  // namespace

std::unique_ptr<WavWriter> WavWriter::create(const fs::path& path, int rate) {
  std::error_code error;
  support::FileHandle file = support::FileHandle::open(path, support::OpenAs::create_new, error);
  if (error) throw fs::filesystem_error("cannot create", path, error);
  return std::unique_ptr<WavWriter>(new WavWriter(path, std::move(file), rate));
}

WavWriter::WavWriter(fs::path path, support::FileHandle file, int rate)
    : path_(std::move(path)), file_(std::move(file)), rate_(rate) {}

WavWriter::~WavWriter() = default;

void WavWriter::write_at(std::string_view data, uint64_t offset) {
  if (std::error_code error = file_.write_at(data, offset)) throw fs::filesystem_error("cannot write", path_, error);
}

void WavWriter::write_sizes(uint64_t data_bytes) {
  const auto header = wav::mono16_header(static_cast<uint32_t>(rate_), data_bytes);
  write_at(bytes_of(header, wav::RIFF_SIZE_AT, 4), wav::RIFF_SIZE_AT);
  write_at(bytes_of(header, wav::DATA_SIZE_AT, 4), wav::DATA_SIZE_AT);
}

void WavWriter::append(const int16_t* samples, size_t count) {
  if (!file_) throw fs::filesystem_error("cannot write", path_, std::make_error_code(std::errc::bad_file_descriptor));
  if (count == 0) return;
  const uint64_t good_size = header_written_ ? wav::CANONICAL_SIZE + data_bytes_ : 0;
  const uint64_t new_bytes = data_bytes_ + count * 2;
  // Samples are written little-endian whatever the machine.
  std::string bytes(count * 2, '\0');
  for (size_t k = 0; k < count; ++k) {
    bytes[2 * k] = static_cast<char>(samples[k]);
    bytes[2 * k + 1] = static_cast<char>(static_cast<uint16_t>(samples[k]) >> 8);
  }
  try {
    if (!header_written_) {
      // First write: header and samples together.
      const auto header = wav::mono16_header(static_cast<uint32_t>(rate_), new_bytes);
      write_at(std::string(bytes_of(header)) + bytes, 0);
    } else {
      write_at(bytes, good_size);
      write_sizes(new_bytes);
    }
    // Once a second: make the second of audio survive a power cut, not just a crash.
    (void)file_.sync_data();
  } catch (...) {
    // Leave the file as it was, so the retry neither doubles nor skips samples.
    if (!file_.truncate(good_size) && header_written_) {
      try {
        write_sizes(data_bytes_);
      } catch (const std::system_error&) {
        // Best effort: the write error being thrown is the one that matters.
      }
    }
    throw;
  }
  header_written_ = true;
  data_bytes_ = new_bytes;
}

void WavWriter::close() {
  if (!file_) return;
  std::error_code error;
  if (!header_written_) {
    error = file_.write_at(bytes_of(wav::mono16_header(static_cast<uint32_t>(rate_), 0)), 0);
    if (!error) header_written_ = true;
  }
  if (std::error_code closed = file_.close(); !error) error = closed;
  if (error) throw fs::filesystem_error("cannot close", path_, error);
}

}  // namespace vorlang
