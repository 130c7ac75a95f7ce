#include "vorlang/recordings/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/clock.h"

namespace vorlang {
namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(int error, const fs::path& from, const fs::path& to) {
  throw fs::filesystem_error("cannot move", from, to, std::error_code(error, std::generic_category()));
}
}  // namespace

void FileOps::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, from, to);
}

void FileOps::rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) fail(error, from, to);
  // A file system without the flag: a hard link refuses an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) fail(errno, from, to);
  if (::unlink(from.c_str()) != 0) {
    error = errno;
    ::unlink(to.c_str());
    fail(error, from, to);
  }
}

void FileOps::sleep(double seconds) { support::system_clock()->sleep(seconds); }

std::shared_ptr<FileOps> default_file_ops() {
  static auto ops = std::make_shared<FileOps>();
  return ops;
}

}  // namespace vorlang
