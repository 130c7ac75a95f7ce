// The recordings folder's files are read and written only as the user's own plain files. The
// folder may lie anywhere, and a start looks at the folders on the way to it, never at what it
// holds (it grows by a transcript a call), so each file is judged where it is opened: another
// account's file, a link or a pipe at a recording's or a transcript's name is never read, written
// through or waited on, and is named in the log with what to do.
//
//   std::error_code error;
//   std::string refused;  // "/rec/call-1.txt is not read: it belongs to another account; move it out of /rec"
//   support::FileHandle txt = vorlang::open_recording(path, support::OpenAs::read, error, refused);
//
//   recordings_internal::PassedOver passed(outdir);  // a look through the whole folder
//   for (const std::string& file : names)
//     if (passed.own(outdir / file)) use(file);
//   passed.log();  // once for the look, however many were passed over
//
// Thread rules: open_recording may be called from any thread; a PassedOver is used by one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "support/file_handle.h"

namespace vorlang {

// `path` opened as support::FileHandle::open_own opens it. When anything but the user's own plain
// file stands there, nothing is opened, `error` is permission_denied, and `refused` says so in a
// sentence naming the file and what to do, which is also logged as a warning; `refused` is ""
// for every other outcome.
support::FileHandle open_recording(const std::filesystem::path& path, support::OpenAs how, std::error_code& error,
                                   std::string& refused);

namespace recordings_internal {

// The files one look through the folder passes over, named in one line of the log.
class PassedOver {
 public:
  explicit PassedOver(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // The status of `path` itself when it is the user's own plain file. Otherwise nullopt, and the
  // file counts as passed over (a name gone since it was listed does not).
  std::optional<support::FileStatus> own(const std::filesystem::path& path);
  // Logs, as one warning, the files passed over so far with the first one's reason and what to
  // do; nothing when none was.
  void log() const;

 private:
  std::filesystem::path folder_;
  std::size_t count_ = 0;
  std::filesystem::path first_;
  std::string first_why_;
};

}  // namespace recordings_internal
}  // namespace vorlang
