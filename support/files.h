// File writes that a reader never sees half-done: written under a temporary name beside the
// target, flushed to disk, then moved into place in one step. Also folders and files kept
// private to this user (owner-only permission bits where the system has them): the folder
// maker here and support::FileHandle's opener are the only ways the programs make folders and
// files, so what they make is private whatever the umask (scripts/check_file_creation.py).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace support {

struct AtomicWriteOptions {
  // A fixed temporary name that the caller owns: it is truncated and reused, and stays when
  // the final move fails. Empty: a fresh hidden name beside the target, removed on failure.
  std::filesystem::path temporary;
  // The final move; tests make it fail. Empty: rename(2). Throws std::system_error.
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // The file ends readable and writable by this user only (mode 0600), a replaced one too, and
  // the temporary file is private before anything is written into it. Off: a new file gets the
  // usual mode and a replaced one keeps its own.
  bool owner_only = false;
};

// Whether permission bits make what the program creates private: true on POSIX systems; on
// Windows a user's files are private through their folders' access lists and nothing changes.
// Functions take it as a value so that both ways run in tests anywhere.
#if defined(_WIN32)
inline constexpr bool OWNER_ONLY_MODES = false;
#else
inline constexpr bool OWNER_ONLY_MODES = true;
#endif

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
// Copies the bytes of the file `from` to `to`, replacing it in one step as write_file_atomic
// does; the copy is private (mode 0600) when `owner_only`, whatever the umask and the mode of
// `from`. Throws std::filesystem::filesystem_error naming `from` when it cannot be read, else
// std::system_error when `to` cannot be written.
//
//   support::copy_file_private(unpacked / "source.spm", staged / "source.spm");
void copy_file_private(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool owner_only = OWNER_ONLY_MODES);
// Makes `folder` and any missing parents; each folder made here is private (mode 0700) when
// `owner_only`, whatever the umask. Folders that exist already are left as they are. Throws
// std::filesystem::filesystem_error naming the folder and the system's reason.
//
//   support::create_private_folders(data);   // "~/.local/share/rirazozadez", 0700 when new
void create_private_folders(const std::filesystem::path& folder, bool owner_only = OWNER_ONLY_MODES);
// Makes the one folder `folder`, whose parent must exist, as create_private_folders makes each:
// true when it made it; false when a folder stands there already, or with `error` set to the
// system's reason when it cannot be made (not_a_directory: something else stands there).
//
//   std::error_code error;
//   if (!support::create_private_folder(models, error) && error) complain(error.message());
bool create_private_folder(const std::filesystem::path& folder, std::error_code& error,
                           bool owner_only = OWNER_ONLY_MODES);
// Takes every permission from group and others on an existing file or folder (when
// `owner_only`); the system's reason when that fails.
std::error_code make_private(const std::filesystem::path& path, bool owner_only = OWNER_ONLY_MODES);
// Whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// True when `path`, made absolute and normalised, lies inside `folder` (not equal to it).
bool is_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace support
