#include "support/install/staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "support/files.h"

namespace support {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view STAGING_MARK = ".staging-";
constexpr std::string_view OLD_MARK = ".old";
// A folder is made first and locked a moment later; an unlocked one younger than this may be in
// that moment, so it is left for a later sweep.
constexpr auto FRESH = std::chrono::seconds(60);

// An open descriptor on `folder` holding an exclusive flock; -1 when `wait` is false and
// someone else holds it, or the folder cannot be opened.
int lock_folder(const fs::path& folder, bool wait) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);
    return -1;
  }
  return fd;
}

void unlock(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

fs::path make_unique_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot create a folder in " + parent.string());
  }
  return pattern;
}

bool fresh(const fs::path& folder) {
  std::error_code ec;
  auto written = fs::last_write_time(folder, ec);
  return !ec && fs::file_time_type::clock::now() - written < FRESH;
}

// Removes `folder` when no live process holds it.
void remove_if_orphan(const fs::path& folder) {
  if (fresh(folder)) return;
  int fd = lock_folder(folder, false);
  if (fd < 0) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
  ::close(fd);
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

fs::path aside_of(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + std::string(OLD_MARK));
}

// The target of an aside folder ".<name>.old"; empty for other names.
fs::path target_of_aside(const fs::path& aside) {
  std::string name = aside.filename().string();
  if (name.size() <= 1 + OLD_MARK.size() || name.front() != '.' || !ends_with(name, OLD_MARK)) return {};
  return aside.parent_path() / name.substr(1, name.size() - 1 - OLD_MARK.size());
}

// The step a two-rename swap stopped at: the old folder is aside. With the target back in
// place the swap had finished; without it, the old folder goes back.
void recover_aside(const fs::path& aside) {
  fs::path target = target_of_aside(aside);
  if (target.empty()) return;
  int fd = lock_folder(aside, false);
  if (fd < 0) return;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::remove_all(aside, ec);
  } else {
    fs::rename(aside, target, ec);
  }
  ::close(fd);
}

// Earlier versions moved the old folder to ".<name>.old-XXXXXX/x" before the new one went in.
void recover_earlier_aside(const fs::path& holder) {
  std::string name = holder.filename().string();
  auto mark = name.rfind(".old-");
  if (mark == std::string::npos || mark < 2 || fresh(holder)) return;
  int fd = lock_folder(holder, false);
  if (fd < 0) return;
  fs::path target = holder.parent_path() / name.substr(1, mark - 1);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec)) && fs::is_directory(holder / "x", ec)) {
    fs::rename(holder / "x", target, ec);
  }
  fs::remove_all(holder, ec);
  ::close(fd);
}

bool try_exchange(const fs::path& from, const fs::path& to) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    throw std::system_error(errno, std::generic_category(), "cannot move " + to.string() + " into place");
  }
#else
  (void)from;
  (void)to;
#endif
  return false;
}

void step_done(const SwapOptions& options, std::string_view step) {
  if (options.after_step) options.after_step(step);
}

void sweep_prefix(const fs::path& parent, const std::string& prefix, const fs::path& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code kind_error;
    if (name.rfind(prefix, 0) == 0 && it->path() != keep && it->is_directory(kind_error)) remove_if_orphan(it->path());
  }
}

}  // namespace

TempFolder::TempFolder(const fs::path& parent, const std::string& prefix)
    : path_(make_unique_folder(parent, prefix)), lock_fd_(lock_folder(path_, true)) {
  sweep_prefix(parent, prefix, path_);
}

TempFolder::TempFolder(const std::string& prefix) : TempFolder(fs::temp_directory_path(), prefix) {}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  unlock(lock_fd_);
}

StagingFolder::StagingFolder(const fs::path& target) : target_(target) {
  create_private_folders(target.parent_path());
  recover_installs(target.parent_path());
  path_ = make_unique_folder(target.parent_path(), "." + target.filename().string() + std::string(STAGING_MARK));
  lock_fd_ = lock_folder(path_, true);
}

StagingFolder::~StagingFolder() {
  if (!committed_) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  unlock(lock_fd_);
}

bool StagingFolder::holds(const std::vector<std::string>& expected) const {
  for (const auto& name : expected) {
    if (!fs::is_regular_file(fs::symlink_status(path_ / name))) return false;
  }
  return true;
}

void StagingFolder::commit(const std::vector<std::string>& expected, const SwapOptions& options) {
  for (const auto& name : expected) {
    if (!fs::is_regular_file(fs::symlink_status(path_ / name))) {
      throw IncompleteInstall("the download lacks " + name);
    }
  }
  replace_folder(path_, target_, options);
  committed_ = true;
  unlock(lock_fd_);  // the folder is the model now, no longer an install in progress
}

void replace_folder(const fs::path& from, const fs::path& to, const SwapOptions& options) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(to))) {
    fs::rename(from, to);
    return;
  }
  // The old folder is held locked through the swap, so a sweep elsewhere leaves it alone until
  // this process is done with it or dead.
  int old_lock = lock_folder(to, true);
  try {
    if (options.allow_exchange && try_exchange(from, to)) {
      step_done(options, "exchanged");
      fs::remove_all(from, ec);
      unlock(old_lock);
      return;
    }
    fs::path aside = aside_of(to);
    recover_aside(aside);
    fs::remove_all(aside, ec);
    fs::rename(to, aside);
    step_done(options, "aside");
    try {
      fs::rename(from, to);
    } catch (...) {
      fs::rename(aside, to, ec);
      throw;
    }
    fs::remove_all(aside, ec);
  } catch (...) {
    unlock(old_lock);
    throw;
  }
  unlock(old_lock);
}

void recover_installs(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> asides, earlier, staging;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() != '.') continue;
    std::error_code kind_error;
    if (!it->is_directory(kind_error)) continue;
    if (!target_of_aside(it->path()).empty()) {
      asides.push_back(it->path());
    } else if (name.find(".old-") != std::string::npos) {
      earlier.push_back(it->path());
    } else if (name.find(STAGING_MARK) != std::string::npos) {
      staging.push_back(it->path());
    }
  }
  // Asides first: rolling a swap back must not wait for its staging folder to be swept.
  for (const auto& aside : asides) recover_aside(aside);
  for (const auto& holder : earlier) recover_earlier_aside(holder);
  for (const auto& folder_path : staging) remove_if_orphan(folder_path);
}

}  // namespace support
