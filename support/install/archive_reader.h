// Streaming reads of ZIP and bzip2-compressed tar archives (libarchive), one member at a time.
// Member contents are written only where the caller says, never through a link, and never more
// than the limits allow: a small archive cannot fill the disk.
//
//   support::ArchiveReader reader(file, support::ArchiveFormat::TarBzip2);
//   while (reader.next()) {
//     if (reader.kind() == support::MemberKind::File) reader.copy_to(folder / "x");
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

struct archive;
struct archive_entry;

namespace support {

// A damaged archive, or one of another format than expected.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An archive that would write more than its limits allow.
class ArchiveTooLarge : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

enum class ArchiveFormat { Zip, TarBzip2 };
enum class MemberKind { File, Directory, Other };

// What one archive may write. The total is also bounded by `max_ratio` times the archive's own
// size (but never below `ratio_floor_bytes`), so a tiny archive cannot unpack to gigabytes.
struct ArchiveLimits {
  std::uint64_t max_member_bytes = std::uint64_t{8} << 30;
  std::uint64_t max_total_bytes = std::uint64_t{16} << 30;
  std::uint64_t max_ratio = 100;
  std::uint64_t ratio_floor_bytes = std::uint64_t{1} << 20;
  std::uint64_t max_members = 100000;
};

class ArchiveReader {
 public:
  // Throws ArchiveError when the file is not of `format` (a plain tar is not a bzip2 tar).
  ArchiveReader(const std::filesystem::path& file, ArchiveFormat format, const ArchiveLimits& limits = {});
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Moves to the next member; false after the last one.
  bool next();
  // The member's name as stored (UTF-8 where the archive says so).
  const std::string& name() const { return name_; }
  MemberKind kind() const { return kind_; }
  // Writes the current member's contents to `target` in 1 MiB pieces, creating it private to this
  // user (mode 0600, whatever the umask) or emptying it.
  // A link at `target` is refused, not followed. Throws ArchiveTooLarge past the limits (the
  // partly written target stays: callers write into a staging folder they then drop).
  void copy_to(const std::filesystem::path& target);

 private:
  [[noreturn]] void fail(const std::string& what);
  void check_format(ArchiveFormat format);

  struct archive* archive_ = nullptr;
  struct archive_entry* entry_ = nullptr;
  std::filesystem::path file_;
  std::string name_;
  MemberKind kind_ = MemberKind::Other;
  ArchiveLimits limits_;
  std::uint64_t total_cap_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t members_ = 0;
};

}  // namespace support
