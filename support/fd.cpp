/*
 * Owns a file descriptor and writes byte strings to one in full. Both write functions share
 * write_loop, which passes its writer the count written so far. write_all ignores that count and
 * relies on the file position; pwrite_all adds it to the start offset, so each retry lands just
 * after the bytes already out.
 */
#include "support/fd.h"

#include <unistd.h>

#include <cerrno>

namespace support {

UniqueFd::~UniqueFd() { close(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  // Retrying close after EINTR could close a descriptor another thread has just been given.
  int error = ::close(release()) == 0 ? 0 : errno;
  return error == EINTR ? 0 : error;
}

namespace {

template <typename Write>
int write_loop(std::string_view data, Write write) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes no bytes would repeat forever, so it is reported as EIO.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int write_all(int fd, std::string_view data) {
  return write_loop(data, [fd](const char* p, std::size_t n, off_t) { return ::write(fd, p, n); });
}

int pwrite_all(int fd, std::string_view data, off_t offset) {
  return write_loop(data, [fd, offset](const char* p, std::size_t n, off_t done) {
    return ::pwrite(fd, p, n, offset + done);
  });
}

}  // namespace support
