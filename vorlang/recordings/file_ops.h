// The few file-system moves and transcript writes the recordings code makes, behind one seam
// so tests can refuse them (permission errors, a failed transcript replace, a full disk) the
// way other platforms and full disks do.
//
//   auto files = default_file_ops();
//   files->replace(txt, text, tmp);      // the whole transcript, through `tmp`
//   files->append(txt, trailer);         // a few bytes at the end of an existing file
//
// Thread rules: the real file system's object keeps no state and may be shared by any threads.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace vorlang {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Moves `from` to `to`, replacing `to` when it exists. Throws std::system_error.
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Moves `from` to `to` in one step, never replacing an existing `to` (EEXIST then).
  virtual void rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual void sleep(double seconds);
  // Writes `text` to `temporary` and moves it over `path` in one step; on failure `path` is
  // untouched, and a `temporary` that could not be written whole is removed, so a full disk
  // gets its room back. Throws
  // std::system_error.
  virtual void replace(const std::filesystem::path& path, std::string_view text,
                       const std::filesystem::path& temporary);
  // Adds `text` at the end of the existing file `path`. Throws std::system_error.
  virtual void append(const std::filesystem::path& path, std::string_view text);
};

// The real file system.
std::shared_ptr<FileOps> default_file_ops();

}  // namespace vorlang
