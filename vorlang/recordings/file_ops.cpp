#include "vorlang/recordings/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/clock.h"
#include "support/fd.h"
#include "support/files.h"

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

void FileOps::replace(const fs::path& path, std::string_view text, const fs::path& temporary) {
  support::AtomicWriteOptions write;
  write.temporary = temporary;
  bool written = false;
  write.rename = [this, &written](const fs::path& from, const fs::path& to) {
    written = true;
    rename(from, to);
  };
  try {
    support::write_file_atomic(path, text, write);
  } catch (const std::system_error&) {
    // A half-written temporary file would hold on to the room that the next write needs; a
    // whole one that could not be moved stays for a look.
    std::error_code ignored;
    if (!written) fs::remove(temporary, ignored);
    throw;
  }
}

void FileOps::append(const fs::path& path, std::string_view text) {
  support::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  int error = fd ? support::write_all(fd.get(), text) : errno;
  if (!error && ::fsync(fd.get()) != 0) error = errno;
  if (int closed = fd ? fd.close() : 0; !error) error = closed;
  if (error) throw fs::filesystem_error("cannot append", path, std::error_code(error, std::generic_category()));
}

std::shared_ptr<FileOps> default_file_ops() {
  static auto ops = std::make_shared<FileOps>();
  return ops;
}

}  // namespace vorlang
