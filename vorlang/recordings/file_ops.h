// The few file-system moves the recordings code makes, behind one seam so tests can refuse
// them (permission errors, a failed transcript replace) the way other platforms do.
#pragma once

#include <filesystem>
#include <memory>

namespace vorlang {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Moves `from` to `to`, replacing `to` when it exists. Throws std::system_error.
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Moves `from` to `to` in one step, never replacing an existing `to` (EEXIST then).
  virtual void rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual void sleep(double seconds);
};

// The real file system.
std::shared_ptr<FileOps> default_file_ops();

}  // namespace vorlang
