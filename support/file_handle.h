// Files opened by path for byte-exact work: reads and writes at an offset, flushes to disk,
// truncation and status, each step answering with the system's error instead of throwing. No
// way of opening follows a symbolic link at the last name, waits on a pipe or device, or is
// inherited by child processes. open_own also refuses whatever at the name is not this
// account's own plain file (a file another account planted, a pipe), so a folder's files can be
// read, written, locked and kept private without trusting who put them there: every file of the
// data folder is opened that way, its locks and markers included. Also the status of a name
// itself, making a file private by its name, the two ways of moving a file, and the two ways of
// handing an open file to a library without a copy: a name that reopens it, or its bytes mapped.
//
//   std::error_code error;
//   support::FileHandle file = support::FileHandle::open(txt, support::OpenAs::append, error);
//   if (!error) error = file.write_all(line);
//   if (!error) error = file.sync();
//   if (error) throw std::filesystem::filesystem_error("cannot append", txt, error);
//
//   std::string refused;
//   support::FileHandle own = support::FileHandle::open_own(settings, support::OpenAs::read, error, refused);
//   if (!refused.empty()) warn(refused);  // "it is a symbolic link", "it belongs to another account", ...
//
//   using support::OpenAs;
//   support::FileHandle marker = support::FileHandle::open_own(lock, OpenAs::append_or_create, error, refused);
//   if (marker && !(error = marker.lock_exclusive())) hold(std::move(marker));  // or another holds it
//   if (!refused.empty()) warn("it is " + support::what_stands_at(lock));  // "a pipe", "a symbolic link", ...
//
//   std::string stands;  // a model, which the program only reads
//   support::FileHandle model = support::open_to_read(path, support::Owner::this_account, error, stands);
//   if (!stands.empty()) throw Refused(path.string() + " is " + stands + ", not a model file");
//   std::filesystem::path same = model.reopen_name(error);  // for a library that opens by name
//   if (same.empty()) mapped = support::MappedFile::map(model, error);  // or one that takes bytes
//
// Thread rules: a handle is used by one thread at a time; separate handles are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <string>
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
  bool link = false;      // a symbolic link (status_no_follow alone sees one)
  std::uint64_t size = 0;
  double modified = 0;    // seconds since the epoch, with fractions
  std::uint32_t owner = 0;  // the owning account's id
  std::uint32_t group = 0;  // the owning group's id
  std::uint32_t mode = 0;   // the permission bits, set-id and sticky bits included
  std::uint64_t names = 1;  // how many names (hard links) the file has
  std::uint64_t device = 0, inode = 0;  // what the file is, whatever its name
};

// Why the file `status` describes is not this account's own plain file ("it is a symbolic
// link", "it is not a plain file", "it belongs to another account"); "" when it is.
std::string not_own_file(const FileStatus& status);

// What stands at `path` itself, in words for a message that says what is there: "a symbolic
// link", "a pipe", "a folder", "a device", "a socket", "another account's file" or "a file of
// this account's"; "nothing" when the name cannot be looked at.
std::string what_stands_at(const std::filesystem::path& path);

class FileHandle {
 public:
  FileHandle() = default;
  // A handle that is empty (false) when the file could not be opened; the reason in `error`.
  static FileHandle open(const std::filesystem::path& path, OpenAs how, std::error_code& error);
  // As open, for this account's own plain file only: anything else at the name (a link, a pipe,
  // a device, another account's file, one swapped in while it was opened) is refused without
  // being opened for longer than a look, `refused` then says why (as not_own_file) and `error`
  // is permission_denied. `refused` is "" for every other outcome.
  static FileHandle open_own(const std::filesystem::path& path, OpenAs how, std::error_code& error,
                             std::string& refused);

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
  // The rest of the file into `into`; file_too_large once it passes `limit` bytes.
  std::error_code read_all(std::string& into, std::uint64_t limit);
  // Takes every permission from group and others (the file's own, never a link's target).
  std::error_code make_private();
  // Takes an exclusive lock on the whole file without waiting (operation_would_block when
  // another holds it); the lock goes when the handle closes or the process ends.
  std::error_code lock_exclusive();
  // Hands the descriptor to a C stream opened with `mode` ("a"); null (the handle kept) on failure.
  std::FILE* into_stream(const char* mode);
  // A name that opens this very file again while the handle stays open, for a library that
  // opens a file by its name alone: the descriptor's own entry in /proc, once a look through it
  // finds this file (the same device and inode) and it opens for reading. It leads here whatever
  // has been put at the file's own name since. Empty, with the reason in `error`, where the
  // system gives no such name (no /proc) or it leads elsewhere.
  std::filesystem::path reopen_name(std::error_code& error) const;
  // Closes now; the error can be a write error that the system reported late.
  std::error_code close();

 private:
  explicit FileHandle(UniqueFd fd) : fd_(std::move(fd)) {}
  friend class MappedFile;
  UniqueFd fd_;
};

// The bytes of an open file, mapped read-only, for a library that takes a file as bytes: the
// pages are read from the file as they are used and shared with the system's file cache, so
// the bytes are never copied into the process. They stay while the mapping lives, the handle
// closed or not, and remain the bytes of the file the handle held whatever is put at its name.
// A file cut shorter while it is mapped ends the process when a lost page is read, so what is
// mapped is a file that nobody else can write, as the user's own models are.
//
//   support::MappedFile bytes = support::MappedFile::map(file, error);
//   if (!error) parse(bytes.data(), bytes.size());
class MappedFile {
 public:
  MappedFile() = default;
  // The whole of `file` as it is now; empty (and no error) for an empty file, empty with the
  // reason in `error` when it cannot be mapped.
  static MappedFile map(const FileHandle& file, std::error_code& error);
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const char* data() const { return static_cast<const char*>(address_); }
  std::size_t size() const { return size_; }

 private:
  void* address_ = nullptr;
  std::size_t size_ = 0;
};

// Whose plain file open_to_read takes at a name.
enum class Owner {
  this_account,  // this account's own, as open_own takes it: the files of the data folder and model cache
  any_account,   // any account's: files that a test or a benchmark names
};

// `path` opened for reading without waiting at any step, when it is a plain file of `owner`'s
// and no symbolic link; what else stands at the name is refused without being opened for longer
// than a look. The handle is empty when nothing was opened, with the reason in `error`; for a
// refusal `error` is permission_denied and `stands` says what stands there in words for a
// message (as what_stands_at: "a pipe", "a socket", "a symbolic link", "another account's
// file", ...). `stands` is "" for every other outcome.
FileHandle open_to_read(const std::filesystem::path& path, Owner owner, std::error_code& error, std::string& stands);

// What read_own_file found at a name.
struct OwnFile {
  std::optional<std::string> bytes;  // the whole file, when it was read
  std::string refused;               // why it was not read when it is no own plain file (as not_own_file)
  std::error_code error;             // why it was not read
  // Nothing stands at the name (or its folder is missing or no folder).
  bool missing() const {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
  }
};

// This account's own plain file at `path` read whole, up to `limit` bytes, through open_own;
// made private (mode 0600) on the way when `make_private`.
//
//   const support::OwnFile env = support::read_own_file(data / ".env", 1 << 20);
OwnFile read_own_file(const std::filesystem::path& path, std::uint64_t limit, bool make_private = false);

// The status of `path` itself: a symbolic link is described, not followed. Nullopt when the name
// cannot be looked at.
std::optional<FileStatus> status_no_follow(const std::filesystem::path& path);

// Takes every permission from group and others on this account's own plain file at `path`
// without opening it for reading or writing, so a file its owner may not read is made private
// too. Anything else at the name (a link, which is never followed, a pipe, another account's
// file) is refused: `refused` then says why (as not_own_file) and the answer is
// permission_denied. `refused` is "" for every other outcome.
std::error_code make_own_file_private(const std::filesystem::path& path, std::string& refused);

// True when this account's own plain file stands at `path` itself, by a look at the name (nothing
// is opened, no link followed): what an installer counts as a file in place.
bool own_file_at(const std::filesystem::path& path);

// Moves `from` to `to` in one step, replacing `to` when it exists.
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` to `to` in one step, never replacing an existing `to` (file_exists then).
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace support
