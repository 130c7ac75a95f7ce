#include "support/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "support/fd.h"
#include "support/format.h"

namespace support::log {
namespace {

namespace fs = std::filesystem;

constexpr int OPEN_FLAGS = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
constexpr int FRESH_TRIES = 16;

// A new file at `path`, private from its first byte; never one that stood there already.
UniqueFd create_new(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), OPEN_FLAGS | O_CREAT | O_EXCL, 0600));
}

// Why the file described by `st` is no log of this account's; "" when it may be appended to.
// `exposed`: it is this account's own plain file, only open to others.
std::string refusal(const struct stat& st, bool& exposed) {
  exposed = false;
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  if (st.st_uid != ::geteuid()) return "it belongs to another account";
  if (st.st_nlink > 1) return "it has other names (hard links)";
  if ((st.st_mode & 077) != 0) {
    exposed = true;
    return support::format("other accounts could open it (mode %04o)", static_cast<unsigned>(st.st_mode & 07777));
  }
  return "";
}

// The file at `path` opened for appending when it passes the checks; else why not in `why`
// ("" when it merely cannot be opened, as a file this account may not write).
UniqueFd open_existing(const fs::path& path, std::string& why, bool& exposed) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return {};
  why = refusal(named, exposed);
  if (!why.empty()) return {};
  // Non-blocking: a name that became a pipe meanwhile must not hold the open.
  UniqueFd fd(::open(path.c_str(), OPEN_FLAGS | O_NONBLOCK));
  if (!fd) {
    if (errno == ELOOP) why = "it is a symbolic link";
    return {};
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return {};
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    why = "it was replaced while it was opened";
    return {};
  }
  why = refusal(opened, exposed);
  if (!why.empty()) return {};
  return fd;
}

// This account's own file at `path` (never a link's target) made private when others could open it.
void tighten(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return;
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd.get(), st.st_mode & 0700);
}

// A fresh private file beside `path`, with a name no file had: "<stem>-<6 hex digits><extension>".
UniqueFd create_beside(const fs::path& path, fs::path& made) {
  std::random_device random;
  for (int i = 0; i < FRESH_TRIES; ++i) {
    const std::string tag = support::format("%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    made = path.parent_path() / (path.stem().string() + "-" + tag + path.extension().string());
    UniqueFd fd = create_new(made);
    if (fd || errno != EEXIST) return fd;
  }
  return {};
}

// This account's private file at `path`, made when missing or opened when it passes the checks;
// else why not in `why` ("" when it merely cannot be made or opened).
UniqueFd open_or_create(const fs::path& path, std::string& why, bool& exposed) {
  // Two rounds: a file that goes between the two looks is made anew in the second.
  for (int round = 0; round < 2; ++round) {
    if (UniqueFd fd = create_new(path)) return fd;
    if (errno != EEXIST) return {};  // no folder, or one this account cannot write
    if (UniqueFd fd = open_existing(path, why, exposed)) return fd;
    if (!why.empty()) return {};
  }
  return {};
}

OpenedLog result(UniqueFd fd, fs::path path, std::string note) {
  OpenedLog out;
  out.path = std::move(path);
  out.note = std::move(note);
  if (!fd) return out;
  out.file = ::fdopen(fd.get(), "a");
  if (out.file) fd.release();
  return out;
}

}  // namespace

fs::path numbered_log(const fs::path& path, int n) { return fs::path(path.string() + "." + std::to_string(n)); }

bool shift_logs(const fs::path& path, int backups) {
  std::error_code error;
  if (backups <= 0) return fs::remove(path, error) && !error;
  fs::remove(numbered_log(path, backups), error);
  for (int n = backups - 1; n >= 1; --n) {
    if (fs::exists(fs::symlink_status(numbered_log(path, n), error)))
      fs::rename(numbered_log(path, n), numbered_log(path, n + 1), error);
  }
  error.clear();
  fs::rename(path, numbered_log(path, 1), error);
  return !error;
}

OpenedLog open_private_log(const fs::path& path, int backups) {
  for (int n = 1; n <= backups; ++n) tighten(numbered_log(path, n));
  std::string why;
  bool exposed = false;
  if (UniqueFd fd = open_or_create(path, why, exposed)) return result(std::move(fd), path, "");
  if (why.empty()) return result({}, path, "");  // missing folder, or there but not for writing
  if (exposed && backups > 0 && shift_logs(path, backups)) {
    tighten(numbered_log(path, 1));
    if (UniqueFd fd = create_new(path)) {
      return result(std::move(fd), path,
                    support::format("%s was refused: %s; it is kept as %s, now private, and the log begins afresh",
                                    path.string(), why, numbered_log(path, 1).string()));
    }
  }
  fs::path fresh;
  UniqueFd fd = create_beside(path, fresh);
  if (!fd)
    return result({}, path, support::format("%s was refused: %s; no log file could be made", path.string(), why));
  const std::string note =
      support::format("%s was refused: %s; the log goes to %s", path.string(), why, fresh.string());
  return result(std::move(fd), fresh, note);
}

std::FILE* append_to_private_log(const fs::path& path) {
  std::string why;
  bool exposed = false;
  return result(open_or_create(path, why, exposed), path, "").file;
}

}  // namespace support::log
