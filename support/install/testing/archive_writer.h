// Test helper: archives written member by member, names exactly as given and of any kind, so
// tests can build the hostile archives a reader must survive.
//
//   write_archive(file, ArchiveFormat::TarBzip2, {{"voice/tokens.txt", "a b"}, {"voice/l", "/etc", Kind::Symlink}});
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/install/archive_reader.h"

namespace support::testing {

enum class Kind { File, Directory, Symlink };

struct Member {
  std::string name;
  std::string content;  // the link target for a Symlink
  Kind kind = Kind::File;
};

// Writes `members` in order. `compress` false writes a plain tar even for TarBzip2.
void write_archive(const std::filesystem::path& file, ArchiveFormat format, const std::vector<Member>& members,
                   bool compress = true);

}  // namespace support::testing
