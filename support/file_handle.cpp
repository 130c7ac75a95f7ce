#include "support/file_handle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace support {
namespace fs = std::filesystem;

namespace {

std::error_code system_error(int error) { return {error, std::generic_category()}; }
std::error_code last_error() { return system_error(errno); }

int open_flags(OpenAs how) {
  constexpr int always = O_CLOEXEC | O_NOFOLLOW;
  switch (how) {
    case OpenAs::read: return always | O_RDONLY;
    case OpenAs::read_write: return always | O_RDWR;
    case OpenAs::append: return always | O_WRONLY | O_APPEND;
    case OpenAs::append_or_create: return always | O_WRONLY | O_APPEND | O_CREAT;
    case OpenAs::create_new: return always | O_WRONLY | O_CREAT | O_EXCL;
  }
  return always | O_RDONLY;
}

FileStatus status_of(const struct stat& st) {
  FileStatus out;
  out.regular = S_ISREG(st.st_mode);
  out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return out;
}

}  // namespace

FileHandle FileHandle::open(const fs::path& path, OpenAs how, std::error_code& error) {
  UniqueFd fd(::open(path.c_str(), open_flags(how), 0600));
  error = fd ? std::error_code() : last_error();
  return FileHandle(std::move(fd));
}

std::error_code FileHandle::read(char* into, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    ssize_t n = ::read(fd_.get(), into, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR) return last_error();
  }
}

std::error_code FileHandle::read_at(char* into, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd_.get(), into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code FileHandle::write_all(std::string_view data) { return system_error(support::write_all(fd_.get(), data)); }

std::error_code FileHandle::write_at(std::string_view data, std::uint64_t offset) {
  return system_error(pwrite_all(fd_.get(), data, static_cast<off_t>(offset)));
}

std::error_code FileHandle::sync() { return ::fsync(fd_.get()) == 0 ? std::error_code() : last_error(); }

std::error_code FileHandle::sync_data() { return ::fdatasync(fd_.get()) == 0 ? std::error_code() : last_error(); }

std::error_code FileHandle::truncate(std::uint64_t size) {
  return ::ftruncate(fd_.get(), static_cast<off_t>(size)) == 0 ? std::error_code() : last_error();
}

std::error_code FileHandle::status(FileStatus& into) const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return last_error();
  into = status_of(st);
  return {};
}

std::error_code FileHandle::close() { return system_error(fd_.close()); }

std::optional<FileStatus> status_no_follow(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return status_of(st);
}

std::error_code rename_file(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return system_error(error);
  // A file system without the flag: a hard link refuses an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) {
    const std::error_code failed = last_error();
    ::unlink(to.c_str());
    return failed;
  }
  return {};
}

}  // namespace support
