/*
 * Reads the members of a zip or bzip2-compressed tar file one at a time through libarchive, and
 * refuses archives that hold too many members or unpack to too many bytes. The constructor opens
 * the file and confirms the compression. Each next() call advances to a member's header, records
 * its name and kind, and counts it. copy_to() then writes that current member's data to a new
 * file, checking it against a per-member limit and against a total cap that all members' written
 * bytes share.
 */
#include "support/install/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace support {
namespace {

// The cap is the archive's size times max_ratio, raised to at least ratio_floor_bytes and then
// lowered to at most max_total_bytes; for example, a 10 MB file with ratio 20 allows 200 MB. An
// unreadable size counts as 0, which leaves just the floor.
std::uint64_t total_cap(const std::filesystem::path& file, const ArchiveLimits& limits) {
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(file, ec);
  if (ec) size = 0;
  // The test divides by at least 1, so a zero ratio cannot divide by zero; a product that would
  // overflow saturates at UINT64_MAX instead.
  std::uint64_t by_ratio = size > UINT64_MAX / std::max<std::uint64_t>(limits.max_ratio, 1)
                               ? UINT64_MAX
                               : size * limits.max_ratio;
  return std::min(limits.max_total_bytes, std::max(by_ratio, limits.ratio_floor_bytes));
}

}  // namespace

ArchiveReader::ArchiveReader(const std::filesystem::path& file, ArchiveFormat format, const ArchiveLimits& limits)
    : archive_(archive_read_new()), file_(file), limits_(limits), total_cap_(total_cap(file, limits)) {
  if (!archive_) throw ArchiveError("cannot read archives");
  if (format == ArchiveFormat::Zip) {
    archive_read_support_format_zip(archive_);
  } else {
    archive_read_support_filter_bzip2(archive_);
    archive_read_support_format_tar(archive_);
  }
  if (archive_read_open_filename(archive_, file.c_str(), 1 << 20) != ARCHIVE_OK) {
    std::string message = archive_error_string(archive_) ? archive_error_string(archive_) : "unreadable";
    // A constructor that throws never runs the destructor, so the handle is freed and cleared here
    // before throwing.
    archive_read_free(archive_);
    archive_ = nullptr;
    throw ArchiveError("cannot open " + file.filename().string() + ": " + message);
  }
  try {
    check_format(format);
  } catch (...) {
    archive_read_free(archive_);
    archive_ = nullptr;
    throw;
  }
}

ArchiveReader::~ArchiveReader() {
  if (archive_) archive_read_free(archive_);
}

// A name promises a format: "x.tar.bz2" must really be bzip2-compressed, not a plain tar that
// libarchive would read just as well.
void ArchiveReader::check_format(ArchiveFormat format) {
  if (format != ArchiveFormat::TarBzip2) return;
  for (int i = 0; i < archive_filter_count(archive_); ++i) {
    if (archive_filter_code(archive_, i) == ARCHIVE_FILTER_BZIP2) return;
  }
  throw ArchiveError(file_.filename().string() + " is not a bzip2-compressed archive");
}

void ArchiveReader::fail(const std::string& what) {
  const char* detail = archive_error_string(archive_);
  throw ArchiveError(what + " " + file_.filename().string() + ": " + (detail ? detail : "damaged archive"));
}

bool ArchiveReader::next() {
  int status = archive_read_next_header(archive_, &entry_);
  if (status == ARCHIVE_EOF) return false;
  // Warnings are tolerated; only statuses below ARCHIVE_WARN, meaning failed or fatal reads, end
  // with an error.
  if (status < ARCHIVE_WARN) fail("cannot read");
  // The member is counted before it is accepted, so the (max_members + 1)th header throws.
  if (++members_ > limits_.max_members) throw ArchiveTooLarge(file_.filename().string() + " holds too many files");
  const char* utf8 = archive_entry_pathname_utf8(entry_);
  // The UTF-8 name is preferred, then the raw one; with neither, the name is empty.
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
  // This is what is left of the total cap, kept from wrapping below zero by the min.
  const std::uint64_t room = total_cap_ - std::min(written_, total_cap_);
  const std::uint64_t allowed = std::min(limits_.max_member_bytes, room);
  auto too_large = [&] {
    throw ArchiveTooLarge(file_.filename().string() + " unpacks to more than it may (" + name_ + ")");
  };
  // The size a header declares is checked first; what really arrives is counted as well.
  if (archive_entry_size_is_set(entry_) && archive_entry_size(entry_) > 0 &&
      static_cast<std::uint64_t>(archive_entry_size(entry_)) > allowed) {
    too_large();
  }
  // O_NOFOLLOW refuses a symbolic link at the target, and O_TRUNC empties any existing file.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
  std::vector<char> piece(1 << 20);
  std::uint64_t member = 0;
  try {
    for (;;) {
      la_ssize_t n = archive_read_data(archive_, piece.data(), piece.size());
      if (n == 0) break;
      if (n < 0) fail("cannot read");
      member += static_cast<std::uint64_t>(n);
      // Counting the bytes that actually arrive catches a header that understates the size or sets
      // none; the target file keeps whatever was already written.
      if (member > allowed) too_large();
      size_t done = 0;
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
  // The total grows only after a whole member is copied; a member that throws adds nothing to it.
  written_ += member;
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
}

}  // namespace support
