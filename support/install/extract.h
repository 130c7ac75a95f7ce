// Unpacking whole archives into a folder, with member names that can never lead outside it.
//
//   support::extract_sanitized(archive, support::ArchiveFormat::Zip, work / "src");
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/install/archive_reader.h"

namespace support {

// An archive member whose name would lead outside the folder it is unpacked into.
class UnsafeArchive : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The components of a member name split at "/" and "\": empty, "." and ".." components and a
// drive prefix ("C:") dropped, so the result always lies inside the folder it is joined to.
std::vector<std::string> sanitized_components(const std::string& name);

// Unpacks every file and folder of `archive` below `folder` (created when missing), member names
// sanitised as above; links and other kinds are passed over. Throws ArchiveTooLarge past `limits`.
void extract_sanitized(const std::filesystem::path& archive, ArchiveFormat format,
                       const std::filesystem::path& folder, const ArchiveLimits& limits = {});

// The last component of a member name ("a/b/c" gives "c").
std::string base_name(const std::string& name);

}  // namespace support
