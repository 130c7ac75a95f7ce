#include "vorlang/recordings/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "support/wav.h"

namespace vorlang {
namespace fs = std::filesystem;
namespace wav = support::wav;

std::unique_ptr<WavWriter> WavWriter::create(const fs::path& path, int rate) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw fs::filesystem_error("cannot create", path, std::error_code(errno, std::generic_category()));
  return std::unique_ptr<WavWriter>(new WavWriter(path, fd, rate));
}

WavWriter::WavWriter(fs::path path, int fd, int rate) : path_(std::move(path)), fd_(fd), rate_(rate) {}

WavWriter::~WavWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void WavWriter::write_all(const void* data, size_t size, off_t offset) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fs::filesystem_error("cannot write", path_, std::error_code(errno, std::generic_category()));
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
}

void WavWriter::append(const int16_t* samples, size_t count) {
  if (fd_ < 0) throw fs::filesystem_error("cannot write", path_, std::make_error_code(std::errc::bad_file_descriptor));
  if (count == 0) return;
  const off_t good_size = header_written_ ? static_cast<off_t>(44 + data_bytes_) : 0;
  const uint64_t new_bytes = data_bytes_ + count * 2;
  // Samples are written little-endian whatever the machine.
  std::vector<unsigned char> bytes(count * 2);
  for (size_t k = 0; k < count; ++k) {
    bytes[2 * k] = static_cast<unsigned char>(samples[k]);
    bytes[2 * k + 1] = static_cast<unsigned char>(static_cast<uint16_t>(samples[k]) >> 8);
  }
  try {
    const auto header = wav::mono16_header(static_cast<uint32_t>(rate_), new_bytes);
    if (!header_written_) {
      // First write: header and samples together.
      std::vector<unsigned char> all(header.begin(), header.end());
      all.insert(all.end(), bytes.begin(), bytes.end());
      write_all(all.data(), all.size(), 0);
    } else {
      write_all(bytes.data(), bytes.size(), good_size);
      write_all(header.data() + wav::RIFF_SIZE_AT, 4, wav::RIFF_SIZE_AT);
      write_all(header.data() + wav::DATA_SIZE_AT, 4, wav::DATA_SIZE_AT);
    }
    // Once a second: make the second of audio survive a power cut, not just a crash.
    ::fdatasync(fd_);
  } catch (...) {
    // Leave the file as it was, so the retry neither doubles nor skips samples.
    if (::ftruncate(fd_, good_size) == 0 && header_written_) {
      const auto header = wav::mono16_header(static_cast<uint32_t>(rate_), data_bytes_);
      // Best effort: the write error being thrown is the one that matters.
      if (::pwrite(fd_, header.data() + wav::RIFF_SIZE_AT, 4, wav::RIFF_SIZE_AT) == 4) {
        if (::pwrite(fd_, header.data() + wav::DATA_SIZE_AT, 4, wav::DATA_SIZE_AT) != 4) {
        }
      }
    }
    throw;
  }
  header_written_ = true;
  data_bytes_ = new_bytes;
}

void WavWriter::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  int error = 0;
  if (!header_written_) {
    const auto header = wav::mono16_header(static_cast<uint32_t>(rate_), 0);
    if (::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) error = errno ? errno : EIO;
    else header_written_ = true;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error) throw fs::filesystem_error("cannot close", path_, std::error_code(error, std::generic_category()));
}

}  // namespace vorlang
