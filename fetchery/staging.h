// Installs that are complete or absent: a model is written into a staging folder beside its
// target and moved into place in one rename once every expected file is there.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fetchery {

// A fresh folder removed with everything in it when the object goes (errors ignored).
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
};

// An install that did not produce every file the model needs.
class IncompleteInstall : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StagingFolder {
 public:
  // Creates the parent of `target` when missing, and a hidden staging folder inside it.
  explicit StagingFolder(const std::filesystem::path& target);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // True when every name is a regular file directly in the staging folder.
  bool holds(const std::vector<std::string>& expected) const;
  // Moves the staging folder to the target, replacing what is there. Throws IncompleteInstall
  // naming the first missing file, leaving the target untouched.
  void commit(const std::vector<std::string>& expected);

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  bool committed_ = false;
};

// Moves folder `from` to `to` (same file system), replacing an existing `to` as a whole.
void replace_folder(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace fetchery
