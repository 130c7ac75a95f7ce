// File writes that a reader never sees half-done: written under a temporary name beside the
// target, flushed to disk, then moved into place in one step.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace support {

struct AtomicWriteOptions {
  // A fixed temporary name that the caller owns: it is truncated and reused, and stays when
  // the final move fails. Empty: a fresh hidden name beside the target, removed on failure.
  std::filesystem::path temporary;
  // The final move; tests make it fail. Empty: rename(2). Throws std::system_error.
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

// Throws std::system_error when the file cannot be written; the target is then untouched. A
// file that is replaced keeps its permission bits.
//
//   support::write_file_atomic(folder / "settings.json", text);
void write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       const AtomicWriteOptions& options = {});
// A unique temporary name beside `path` (same folder, so a rename stays on one file system).
std::filesystem::path temporary_sibling(const std::filesystem::path& path);
// Copies the regular file `from` to `to`, replacing it, with its status: permission bits (set-id
// and sticky bits too), owner where this process may hand it over, and times; on macOS also
// extended attributes and the access control list. Throws std::system_error.
void copy_file_with_status(const std::filesystem::path& from, const std::filesystem::path& to);
// Whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// True when `path`, made absolute and normalised, lies inside `folder` (not equal to it).
bool is_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace support
