// Files opened by path for byte-exact work: reads and writes at an offset, flushes to disk,
// truncation and status, each step answering with the system's error instead of throwing. No
// way of opening follows a symbolic link at the last name, and no handle is inherited by child
// processes. Also the status of a name itself and the two ways of moving a file.
//
//   std::error_code error;
//   support::FileHandle file = support::FileHandle::open(txt, support::OpenAs::append, error);
//   if (!error) error = file.write_all(line);
//   if (!error) error = file.sync();
//   if (error) throw std::filesystem::filesystem_error("cannot append", txt, error);
//
// Thread rules: a handle is used by one thread at a time; separate handles are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "support/fd.h"

namespace support {

enum class OpenAs {
  read,        // read only
  read_write,  // an existing file, read and written in place
  append,      // an existing file, written at its end
  append_or_create,  // written at its end, created private to this user (mode 0600) when missing
  create_new,  // write only, a new file private to this user (mode 0600); refused when the name exists
};

struct FileStatus {
  bool regular = false;   // a plain file (not a folder, link, device, ...)
  std::uint64_t size = 0;
  double modified = 0;    // seconds since the epoch, with fractions
};

class FileHandle {
 public:
  FileHandle() = default;
  // A handle that is empty (false) when the file could not be opened; the reason in `error`.
  static FileHandle open(const std::filesystem::path& path, OpenAs how, std::error_code& error);

  explicit operator bool() const { return static_cast<bool>(fd_); }

  // Up to `size` bytes from the current position; `got` is 0 at the end of the file.
  std::error_code read(char* into, std::size_t size, std::size_t& got);
  // Bytes from `offset` until `size` of them or the end of the file.
  std::error_code read_at(char* into, std::size_t size, std::uint64_t offset, std::size_t& got);
  // Every byte of `data`, retrying short and interrupted writes.
  std::error_code write_all(std::string_view data);
  std::error_code write_at(std::string_view data, std::uint64_t offset);
  std::error_code sync();       // data and status on disk
  std::error_code sync_data();  // data on disk (cheaper; enough for a growing file's bytes)
  std::error_code truncate(std::uint64_t size);
  std::error_code status(FileStatus& into) const;
  // Closes now; the error can be a write error that the system reported late.
  std::error_code close();

 private:
  explicit FileHandle(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The status of `path` itself: a symbolic link is described, not followed. Nullopt when the name
// cannot be looked at.
std::optional<FileStatus> status_no_follow(const std::filesystem::path& path);

// Moves `from` to `to` in one step, replacing `to` when it exists.
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` to `to` in one step, never replacing an existing `to` (file_exists then).
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace support
