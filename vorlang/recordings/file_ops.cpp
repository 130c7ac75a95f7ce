#include "vorlang/recordings/file_ops.h"

#include <system_error>

#include "support/clock.h"
#include "support/file_handle.h"
#include "support/files.h"
#include "vorlang/recordings/own_files.h"

namespace vorlang {
namespace fs = std::filesystem;

namespace {
void check_move(std::error_code error, const fs::path& from, const fs::path& to) {
  if (error) throw fs::filesystem_error("cannot move", from, to, error);
}
}  // namespace

void FileOps::rename(const fs::path& from, const fs::path& to) { check_move(support::rename_file(from, to), from, to); }

void FileOps::rename_noreplace(const fs::path& from, const fs::path& to) {
  check_move(support::rename_no_replace(from, to), from, to);
}

void FileOps::sleep(double seconds) { support::system_clock()->sleep(seconds); }

void FileOps::replace(const fs::path& path, std::string_view text, const fs::path& temporary) {
  support::AtomicWriteOptions write;
  write.temporary = temporary;
  write.owner_only = true;  // a call's words are for this user alone
  bool written = false;
  write.rename = [this, &written](const fs::path& from, const fs::path& to) {
    written = true;
    rename(from, to);
  };
  try {
    support::write_file_atomic(path, text, write);
  } catch (const std::system_error&) {
    // A half-written temporary file would hold on to the room that the next write needs; a
    // whole one that could not be moved stays for a look.
    std::error_code ignored;
    if (!written) fs::remove(temporary, ignored);
    throw;
  }
}

void FileOps::append(const fs::path& path, std::string_view text) {
  std::error_code error;
  std::string refused;
  support::FileHandle file = open_recording(path, support::OpenAs::append, error, refused);
  if (!error) error = file.write_all(text);
  if (!error) error = file.sync();
  if (std::error_code closed = file.close(); !error) error = closed;
  if (error) throw fs::filesystem_error("cannot append", path, error);
}

std::shared_ptr<FileOps> default_file_ops() {
  static auto ops = std::make_shared<FileOps>();
  return ops;
}

}  // namespace vorlang
