#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include "support/utf8.h"
#if !defined(_WIN32)
#include "support/fd.h"
#endif

#if defined(__APPLE__)
#include <copyfile.h>
#endif

namespace support {
namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
// Windows keeps no permission bits: a user's files are private through the access lists of the
// folders they lie in, so `owner_only` changes nothing there.

// A file written under its temporary name: created new (or, when `owned`, the caller's own
// name emptied), filled, then flushed to disk. The constructor throws when it cannot be made.
class TemporaryFile {
 public:
  TemporaryFile(const fs::path& temp, const fs::path& target, bool owned, bool) {
    const int how = owned ? _O_TRUNC : _O_EXCL;
    fd_ = ::_wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | how, _S_IREAD | _S_IWRITE);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + utf8::path_text(target));
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::_close(fd_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Every byte of `data`: 0, or the C library's error.
  int write(std::string_view data) {
    for (std::size_t done = 0; done < data.size();) {
      const auto size = static_cast<unsigned>(std::min<std::size_t>(data.size() - done, 1u << 30));
      const int wrote = ::_write(fd_, data.data() + done, size);
      if (wrote < 0) return errno;
      done += static_cast<std::size_t>(wrote);
    }
    return 0;
  }
  // Flushes to disk and closes: 0, or the C library's error.
  int finish() {
    int error = ::_commit(fd_) != 0 ? errno : 0;
    if (::_close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    return error;
  }

 private:
  int fd_ = -1;
};

// Moves the written file over the target in one step, through to the disk.
void replace_with(const fs::path& temp, const fs::path& target) {
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot replace " + utf8::path_text(target));
  }
}

void remove_file(const fs::path& path) { ::_wunlink(path.c_str()); }

int make_folder(const fs::path& folder, bool) { return ::_wmkdir(folder.c_str()) == 0 ? 0 : errno; }

unsigned process_id() { return static_cast<unsigned>(::_getpid()); }
#else
// As on Windows, and private (mode 0600) from the start when `owner_only`.
class TemporaryFile {
 public:
  TemporaryFile(const fs::path& temp, const fs::path& target, bool owned, bool owner_only) {
    const int how = owned ? O_TRUNC : O_EXCL;
    fd_ = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | how, owner_only ? 0600 : 0644));
    if (!fd_) throw std::system_error(errno, std::generic_category(), "cannot write " + utf8::path_text(target));
    struct stat existing;
    if (owner_only) {
      // Also a caller's own temporary file, which may have been made with other bits.
      if (::fchmod(fd_.get(), 0600) != 0) error_ = errno;
    } else if (::stat(target.c_str(), &existing) == 0) {
      // A replaced file keeps its permissions (a private one stays private).
      ::fchmod(fd_.get(), existing.st_mode & 07777);
    }
  }

  int write(std::string_view data) {
    if (!error_) error_ = write_all(fd_.get(), data);
    return error_;
  }
  int finish() {
    if (!error_ && ::fsync(fd_.get()) != 0) error_ = errno;
    if (int closed = fd_.close(); !error_) error_ = closed;
    return error_;
  }

 private:
  UniqueFd fd_;
  int error_ = 0;
};

void replace_with(const fs::path& temp, const fs::path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot replace " + utf8::path_text(target));
  }
}

void remove_file(const fs::path& path) { ::unlink(path.c_str()); }

int make_folder(const fs::path& folder, bool owner_only) {
  return ::mkdir(folder.c_str(), owner_only ? 0700 : 0777) == 0 ? 0 : errno;
}

unsigned process_id() { return static_cast<unsigned>(::getpid()); }
#endif

}  // namespace

fs::path temporary_sibling(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path name(".");
  name += path.filename();
  name += ".tmp" + std::to_string(process_id()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd() % 100000);
  return path.parent_path() / name;
}

namespace {

// Makes `path` from what `fill` writes into its temporary file (0, or the error that stopped it),
// as write_file_atomic says.
void write_atomic(const fs::path& path, const AtomicWriteOptions& options,
                  const std::function<int(TemporaryFile&)>& fill) {
  const bool owned = !options.temporary.empty();
  const fs::path temp = owned ? options.temporary : temporary_sibling(path);
  int error = 0;
  {
    TemporaryFile file(temp, path, owned, options.owner_only);
    error = fill(file);
    if (int finished = file.finish(); !error) error = finished;
  }
  if (error) {
    if (!owned) remove_file(temp);
    throw std::system_error(error, std::generic_category(), "cannot write " + utf8::path_text(path));
  }
  try {
    if (options.rename) {
      options.rename(temp, path);
    } else {
      replace_with(temp, path);
    }
  } catch (const std::system_error&) {
    if (!owned) remove_file(temp);
    throw;
  }
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view data, const AtomicWriteOptions& options) {
  write_atomic(path, options, [&](TemporaryFile& file) { return file.write(data); });
}

void copy_file_private(const fs::path& from, const fs::path& to, bool owner_only) {
  errno = 0;
  std::ifstream in(from, std::ios::binary);
  if (!in)
    throw fs::filesystem_error("cannot read", from, std::error_code(errno ? errno : EIO, std::generic_category()));
  AtomicWriteOptions options;
  options.owner_only = owner_only;
  write_atomic(to, options, [&](TemporaryFile& file) {
    std::vector<char> chunk(1 << 20);
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (in.gcount() > 0) {
        if (int error = file.write(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())))) return error;
      }
    }
    return in.bad() ? EIO : 0;
  });
}

#if defined(_WIN32)
void copy_file_with_status(const fs::path& from, const fs::path& to) {
  // The read-only attribute is Windows' one permission bit; the owner stays this user.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::last_write_time(to, fs::last_write_time(from));
  fs::permissions(to, fs::status(from).permissions());
}
#else
void copy_file_with_status(const fs::path& from, const fs::path& to) {
#if defined(__APPLE__)
  if (::copyfile(from.c_str(), to.c_str(), nullptr, COPYFILE_ALL) != 0) {
    throw std::system_error(errno, std::generic_category());
  }
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category());
#else
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  if (::lchown(to.c_str(), status.st_uid, status.st_gid) != 0) {
    // only a privileged process can hand the file to another owner
  }
  struct timespec times[2] = {status.st_atim, status.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, 0);
#endif
  if (::chmod(to.c_str(), status.st_mode & 07777) != 0) throw std::system_error(errno, std::generic_category());
}
#endif

bool create_private_folder(const fs::path& folder, std::error_code& error, bool owner_only) {
  error.clear();
  const int reason = make_folder(folder, owner_only);
  if (reason == 0) return true;
  std::error_code look;
  if (reason == EEXIST && fs::is_directory(folder, look)) return false;  // there already, or made meanwhile by another
  // EEXIST: a file stands where the folder should be.
  error = std::error_code(reason == EEXIST ? ENOTDIR : reason, std::generic_category());
  return false;
}

void create_private_folders(const fs::path& folder, bool owner_only) {
  if (folder.empty()) return;
  std::error_code error;
  if (fs::is_directory(folder, error)) return;
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) create_private_folders(parent, owner_only);
  create_private_folder(folder, error, owner_only);
  if (error) throw fs::filesystem_error("cannot make the folder", folder, error);
}

#if defined(_WIN32)
std::error_code make_private(const fs::path&, bool) { return {}; }  // no permission bits to take
#else
std::error_code make_private(const fs::path& path, bool owner_only) {
  if (!owner_only) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {errno, std::generic_category()};
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return {errno, std::generic_category()};
  return {};
}
#endif

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

bool is_inside(const fs::path& folder, const fs::path& path) {
  fs::path base = fs::absolute(folder).lexically_normal();
  fs::path target = fs::absolute(path).lexically_normal();
  auto rel = target.lexically_relative(base);
  if (rel.empty() || rel == ".") return false;
  auto first = *rel.begin();
  return first != "..";
}

}  // namespace support
