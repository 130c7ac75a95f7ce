// A file descriptor that closes itself, and writes that retry until every byte is out.
//
//   support::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
//   if (!fd) throw ...;
//   if (int error = support::write_all(fd.get(), line)) throw std::system_error(error, ...);
#pragma once

#include <sys/types.h>

#include <string_view>

namespace support {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept;
  // Closes now: 0, or the error close(2) reported (which can be a delayed write error).
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `data` (at `offset` for pwrite_all), retrying after interruptions and short
// writes: 0, or the error that stopped it.
int write_all(int fd, std::string_view data);
int pwrite_all(int fd, std::string_view data, off_t offset);

}  // namespace support
