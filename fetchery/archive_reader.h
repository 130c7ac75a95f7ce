// Streaming reads of ZIP and bzip2-compressed tar archives (libarchive), one member at a time.
// Member contents are written only where the caller says, never through a link.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

struct archive;
struct archive_entry;

namespace fetchery {

// A damaged archive, or one of another format than expected.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ArchiveFormat { Zip, TarBzip2 };
enum class MemberKind { File, Directory, Other };

class ArchiveReader {
 public:
  ArchiveReader(const std::filesystem::path& file, ArchiveFormat format);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Moves to the next member; false after the last one.
  bool next();
  // The member's name as stored (UTF-8 where the archive says so).
  const std::string& name() const { return name_; }
  MemberKind kind() const { return kind_; }
  // Writes the current member's contents to `target` in 1 MiB pieces, creating or emptying it.
  // A link at `target` is refused, not followed.
  void copy_to(const std::filesystem::path& target);

 private:
  [[noreturn]] void fail(const std::string& what);

  struct archive* archive_ = nullptr;
  struct archive_entry* entry_ = nullptr;
  std::filesystem::path file_;
  std::string name_;
  MemberKind kind_ = MemberKind::Other;
};

}  // namespace fetchery
