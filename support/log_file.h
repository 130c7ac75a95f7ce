// Opening the log file so that it stays this user's alone: a log tells what was said in calls.
// A name is appended to only when it holds this account's own plain file, with no other name,
// that no other account may read or write. Anything else at the name is refused, and the log
// goes to a fresh private file instead:
// - this account's own file that others could reach (an older version's 0644) is kept as the
//   first backup, made private, and a fresh file takes the name;
// - a link, another account's file (planted in a folder others can write), a device or a file
//   with other names is left alone, and the lines go to a fresh file beside it
//   ("<stem>-<6 hex digits><extension>"): the newest one an earlier start made when it is still
//   this account's private plain file, else a new one, so that the folder holds one such file
//   (with its own backups) however often the name is refused.
// Older backups ("<name>.N") of this account are made private too.
//
//   support::log::OpenedLog opened = support::log::open_private_log(data / "rirazozadez.log", 2);
//   if (opened.file) use(opened.file, opened.path);
//   if (!opened.note.empty()) warn(opened.note);  // why the name was refused, and what was done
//
// Thread rules: plain functions; two processes may open the same name at once.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace support::log {

struct OpenedLog {
  std::FILE* file = nullptr;   // open for appending; null when no file could be made at all
  std::filesystem::path path;  // where the lines go: the name asked for, or the fresh file
  std::string note;            // when the name was refused: why, and where the lines go instead
};

// `backups` is how many numbered backups rotation keeps ("<path>.1" the newest).
OpenedLog open_private_log(const std::filesystem::path& path, int backups);

// For a writer that adds a line now and then beside the program (the launcher): the file at
// `path` for appending, made private when missing, when open_private_log would append to it;
// the fresh file open_private_log would use when the name is refused; null when this account's
// own exposed file stands there (the program makes it a private backup at its next start) or
// no file can be made.
std::FILE* append_to_private_log(const std::filesystem::path& path);

// "<path>.<n>", the n-th backup.
std::filesystem::path numbered_log(const std::filesystem::path& path, int n);

// Moves the file at `path` to the first backup, the backups one place on, the last one away.
// False when the file could not be moved (it then stays).
bool shift_logs(const std::filesystem::path& path, int backups);

}  // namespace support::log
