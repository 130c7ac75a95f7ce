#include "support/log_file.h"

#include <random>
#include <system_error>
#include <utility>

#include "support/file_handle.h"
#include "support/format.h"

namespace support::log {
namespace {

namespace fs = std::filesystem;

constexpr int FRESH_TRIES = 16;
constexpr std::size_t TAG_DIGITS = 6;

// Why the file described by `status` is no log of this account's; "" when it may be appended to.
// `exposed`: it is this account's own plain file, only open to others.
std::string refusal(const FileStatus& status, bool& exposed) {
  exposed = false;
  if (std::string why = not_own_file(status); !why.empty()) return why;
  if (status.names > 1) return "it has other names (hard links)";
  if ((status.mode & 077) != 0) {
    exposed = true;
    return support::format("other accounts could open it (mode %04o)", static_cast<unsigned>(status.mode));
  }
  return "";
}

// A new file at `path`, private from its first byte; never one that stood there already.
FileHandle create_new(const fs::path& path, std::error_code& error) {
  return FileHandle::open(path, OpenAs::create_new, error);
}

// The file at `path` opened for appending when it passes the checks; else why not in `why`
// ("" when it merely cannot be opened, as a file this account may not write).
FileHandle open_existing(const fs::path& path, std::string& why, bool& exposed) {
  exposed = false;
  std::error_code error;
  FileHandle file = FileHandle::open_own(path, OpenAs::append, error, why);
  if (!file) return {};
  FileStatus status;
  if (file.status(status)) return {};
  why = refusal(status, exposed);
  if (!why.empty()) return {};
  return file;
}

// This account's own file at `path` (never a link's target) made private when others could open it.
void tighten(const fs::path& path) {
  std::error_code error;
  std::string refused;
  if (FileHandle file = FileHandle::open_own(path, OpenAs::read, error, refused)) file.make_private();
}

// The name of a fresh file beside `path` with the tag `tag`: "<stem>-<tag><extension>".
fs::path fresh_name(const fs::path& path, const std::string& tag) {
  return path.parent_path() / (path.stem().string() + "-" + tag + path.extension().string());
}

// Whether `name` is one fresh_name gives for `path` (six lower-case hexadecimal digits).
bool is_fresh_name(const fs::path& path, const std::string& name) {
  const std::string stem = path.stem().string() + "-", extension = path.extension().string();
  if (name.size() != stem.size() + TAG_DIGITS + extension.size()) return false;
  if (name.compare(0, stem.size(), stem) != 0 || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return false;
  for (std::size_t i = stem.size(); i < stem.size() + TAG_DIGITS; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The newest fresh file an earlier start made beside `path` that is still this account's
// private plain file with one name, opened for appending; empty when there is none.
FileHandle reuse_fresh(const fs::path& path, fs::path& found) {
  FileHandle best;
  double newest = -1;
  std::error_code error;
  for (fs::directory_iterator it(path.parent_path(), error), end; !error && it != end; it.increment(error)) {
    if (!is_fresh_name(path, it->path().filename().string())) continue;
    std::string why;
    bool exposed = false;
    FileHandle file = open_existing(it->path(), why, exposed);
    FileStatus status;
    if (!file || file.status(status) || status.modified <= newest) continue;
    newest = status.modified;
    best = std::move(file);
    found = it->path();
  }
  return best;
}

// A fresh private file beside `path`, with a name no file had.
FileHandle create_beside(const fs::path& path, fs::path& made) {
  std::random_device random;
  for (int i = 0; i < FRESH_TRIES; ++i) {
    made = fresh_name(path, support::format("%06x", static_cast<unsigned>(random() & 0xFFFFFF)));
    std::error_code error;
    FileHandle file = create_new(made, error);
    if (file || error != std::errc::file_exists) return file;
  }
  return {};
}

// Where the lines go when the name `path` was refused: the fresh file of an earlier start
// when it is still this account's alone, else a new one, so that refused starts share one file
// (with its own rotation) instead of each leaving one more.
FileHandle fresh_instead(const fs::path& path, fs::path& fresh) {
  if (FileHandle file = reuse_fresh(path, fresh)) return file;
  return create_beside(path, fresh);
}

// This account's private file at `path`, made when missing or opened when it passes the checks;
// else why not in `why` ("" when it merely cannot be made or opened).
FileHandle open_or_create(const fs::path& path, std::string& why, bool& exposed) {
  // Two rounds: a file that goes between the two looks is made anew in the second.
  for (int round = 0; round < 2; ++round) {
    std::error_code error;
    if (FileHandle file = create_new(path, error)) return file;
    if (error != std::errc::file_exists) return {};  // no folder, or one this account cannot write
    if (FileHandle file = open_existing(path, why, exposed)) return file;
    if (!why.empty()) return {};
  }
  return {};
}

OpenedLog result(FileHandle file, fs::path path, std::string note) {
  OpenedLog out;
  out.path = std::move(path);
  out.note = std::move(note);
  if (file) out.file = file.into_stream("a");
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
  if (FileHandle file = open_or_create(path, why, exposed)) return result(std::move(file), path, "");
  if (why.empty()) return result({}, path, "");  // missing folder, or there but not for writing
  if (exposed && backups > 0 && shift_logs(path, backups)) {
    tighten(numbered_log(path, 1));
    std::error_code error;
    if (FileHandle file = create_new(path, error)) {
      return result(std::move(file), path,
                    support::format("%s was refused: %s; it is kept as %s, now private, and the log begins afresh",
                                    path.string(), why, numbered_log(path, 1).string()));
    }
  }
  fs::path fresh;
  FileHandle file = fresh_instead(path, fresh);
  if (!file)
    return result({}, path, support::format("%s was refused: %s; no log file could be made", path.string(), why));
  const std::string note =
      support::format("%s was refused: %s; the log goes to %s", path.string(), why, fresh.string());
  return result(std::move(file), fresh, note);
}

std::FILE* append_to_private_log(const fs::path& path) {
  std::string why;
  bool exposed = false;
  if (FileHandle file = open_or_create(path, why, exposed)) return result(std::move(file), path, "").file;
  // Nothing refused, or this account's own exposed file, which the program's next start makes
  // a private backup: the line is left out.
  if (why.empty() || exposed) return nullptr;
  fs::path fresh;
  return result(fresh_instead(path, fresh), fresh, "").file;
}

}  // namespace support::log
