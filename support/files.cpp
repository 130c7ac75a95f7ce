#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "support/fd.h"

#if defined(__APPLE__)
#include <copyfile.h>
#endif

namespace support {
namespace fs = std::filesystem;

fs::path temporary_sibling(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  std::string name = "." + path.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter++) + "-" + std::to_string(rd() % 100000);
  return path.parent_path() / name;
}

void write_file_atomic(const fs::path& path, std::string_view data, const AtomicWriteOptions& options) {
  const bool owned = !options.temporary.empty();
  const fs::path temp = owned ? options.temporary : temporary_sibling(path);
  const int how = owned ? O_TRUNC : O_EXCL;
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | how,
                     options.owner_only ? 0600 : 0644));
  if (!fd) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  int error = 0;
  struct stat existing;
  if (options.owner_only) {
    // Also a caller's own temporary file, which may have been made with other bits.
    if (::fchmod(fd.get(), 0600) != 0) error = errno;
  } else if (::stat(path.c_str(), &existing) == 0) {
    // A replaced file keeps its permissions (a private one stays private).
    ::fchmod(fd.get(), existing.st_mode & 07777);
  }
  if (!error) error = write_all(fd.get(), data);
  if (!error && ::fsync(fd.get()) != 0) error = errno;
  if (int closed = fd.close(); !error) error = closed;
  if (error) {
    if (!owned) ::unlink(temp.c_str());
    throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
  }
  try {
    if (options.rename) {
      options.rename(temp, path);
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot replace " + path.string());
    }
  } catch (const std::system_error&) {
    if (!owned) ::unlink(temp.c_str());
    throw;
  }
}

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

void create_private_folders(const fs::path& folder, bool owner_only) {
  if (folder.empty()) return;
  std::error_code error;
  if (fs::is_directory(folder, error)) return;
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) create_private_folders(parent, owner_only);
  if (::mkdir(folder.c_str(), owner_only ? 0700 : 0777) == 0) return;
  int reason = errno;
  if (reason == EEXIST) {
    if (fs::is_directory(folder, error)) return;  // made meanwhile by another
    reason = ENOTDIR;                             // a file stands where the folder should be
  }
  throw fs::filesystem_error("cannot make the folder", folder, std::error_code(reason, std::generic_category()));
}

std::error_code make_private(const fs::path& path, bool owner_only) {
  if (!owner_only) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {errno, std::generic_category()};
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return {errno, std::generic_category()};
  return {};
}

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
  return first != ".." ;
}

}  // namespace support
