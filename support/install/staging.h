// Installs that are complete or absent: a model is written into a staging folder beside its
// target and swapped into place once every expected file is there. A swap interrupted by a kill
// is finished or rolled back by the next install in the same folder (or by recover_installs at
// start-up), and folders of killed installs are removed then.
//
//   support::StagingFolder staged(models / "es-en");
//   write_files(staged.path());
//   staged.commit({"model.bin", "source.spm"});
//
// Every folder an install is working in is held under an advisory lock (flock) while its owner
// lives, so a sweep in this or another process never touches a live install's folder.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// A fresh folder, locked while the object lives and removed with everything in it when it goes
// (errors ignored). Unlocked folders with the same prefix beside it, left by killed processes,
// are removed when one is made.
class TempFolder {
 public:
  // Inside `parent`, named `prefix` plus a unique suffix.
  TempFolder(const std::filesystem::path& parent, const std::string& prefix);
  // In the system's place for temporary files.
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// An install that did not produce every file the model needs.
class IncompleteInstall : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a folder swap runs. Tests turn the exchange off to reach the two-rename form, and stop the
// process between its steps.
struct SwapOptions {
  bool allow_exchange = true;
  // Called between the steps of a swap with the step just done ("aside", "exchanged").
  std::function<void(std::string_view step)> after_step;
};

class StagingFolder {
 public:
  // Creates the parent of `target` when missing, recovers what killed installs left there, and
  // makes a hidden staging folder inside it.
  explicit StagingFolder(const std::filesystem::path& target);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // True when every name is a regular file directly in the staging folder.
  bool holds(const std::vector<std::string>& expected) const;
  // Moves the staging folder to the target, replacing what is there. Throws IncompleteInstall
  // naming the first missing file, leaving the target untouched.
  void commit(const std::vector<std::string>& expected, const SwapOptions& options = {});

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  int lock_fd_ = -1;
  bool committed_ = false;
};

// Moves folder `from` to `to` (same file system), replacing an existing `to` as a whole: in one
// exchange where the file system offers it, else in two renames that recover_installs can
// finish or undo.
void replace_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                    const SwapOptions& options = {});

// Finishes or rolls back swaps that a killed process left in `folder` and removes the staging
// folders of installs that no longer run. Safe while other installs run. Errors are ignored.
void recover_installs(const std::filesystem::path& folder);

}  // namespace support
