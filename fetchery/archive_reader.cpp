/*
 * Wraps one libarchive read handle over a file on disk. The constructor enables only the requested
 * format (ZIP, or tar behind bzip2) and opens the file, and any failure there becomes an
 * ArchiveError. Members are walked in order. name(), kind() and copy_to() all refer to the member
 * the last successful next() reached, so next() must return true before they are used. fail()
 * builds every later read error from the handle's own message.
 */
#include "fetchery/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace fetchery {

ArchiveReader::ArchiveReader(const std::filesystem::path& file, ArchiveFormat format)
    : archive_(archive_read_new()), file_(file) {
  if (!archive_) throw ArchiveError("cannot read archives");
  if (format == ArchiveFormat::Zip) {
    archive_read_support_format_zip(archive_);
  } else {
    archive_read_support_filter_bzip2(archive_);
    archive_read_support_format_tar(archive_);
  }
  // Reads the file in blocks of 1 << 20 = 1,048,576 bytes.
  if (archive_read_open_filename(archive_, file.c_str(), 1 << 20) != ARCHIVE_OK) {
    // The error text lives inside the handle, so it is copied out before the handle is freed.
    std::string message = archive_error_string(archive_) ? archive_error_string(archive_) : "unreadable";
    archive_read_free(archive_);
    archive_ = nullptr;
    throw ArchiveError("cannot open " + file.filename().string() + ": " + message);
  }
}

ArchiveReader::~ArchiveReader() {
  if (archive_) archive_read_free(archive_);
}

void ArchiveReader::fail(const std::string& what) {
  const char* detail = archive_error_string(archive_);
  throw ArchiveError(what + " " + file_.filename().string() + ": " + (detail ? detail : "damaged archive"));
}

bool ArchiveReader::next() {
  int status = archive_read_next_header(archive_, &entry_);
  if (status == ARCHIVE_EOF) return false;
  // Statuses below ARCHIVE_WARN (failed or fatal) throw; a warning still yields the entry.
  if (status < ARCHIVE_WARN) fail("cannot read");
  const char* utf8 = archive_entry_pathname_utf8(entry_);
  // Takes the UTF-8 name when there is one, else the raw name, else "", so name_ is never assigned
  // from a null.
  const char* raw = utf8 ? utf8 : archive_entry_pathname(entry_);
  name_ = raw ? raw : "";
  switch (archive_entry_filetype(entry_)) {
    case AE_IFREG:
      // A hard link is stored as a regular file that names another member: not followed.
      kind_ = archive_entry_hardlink(entry_) ? MemberKind::Other : MemberKind::File;
      break;
    case AE_IFDIR: kind_ = MemberKind::Directory; break;
    default: kind_ = MemberKind::Other;
  }
  return true;
}

void ArchiveReader::copy_to(const std::filesystem::path& target) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
  std::vector<char> piece(1 << 20);
  try {
    for (;;) {
      la_ssize_t n = archive_read_data(archive_, piece.data(), piece.size());
      if (n == 0) break;
      if (n < 0) fail("cannot read");
      size_t done = 0;
      // A write may store fewer bytes than asked, so this loops until all n bytes are out; EINTR
      // retries without advancing.
      while (done < static_cast<size_t>(n)) {
        ssize_t written = ::write(fd, piece.data() + done, static_cast<size_t>(n) - done);
        if (written < 0) {
          if (errno == EINTR) continue;
          throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
        }
        done += static_cast<size_t>(written);
      }
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  // An error reported by close counts as a failed write.
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
}

}  // namespace fetchery
