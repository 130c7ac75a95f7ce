// Unpacking whole archives into a folder, with member names that can never lead outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fetchery/archive_reader.h"

namespace fetchery {

// An archive member whose name would lead outside the folder it is unpacked into.
class UnsafeArchive : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The components of a member name split at "/" and "\": empty, "." and ".." components and a
// drive prefix ("C:") dropped, so the result always lies inside the folder it is joined to.
std::vector<std::string> sanitized_components(const std::string& name);

// Unpacks every file and folder of `archive` below `folder` (created when missing), member names
// sanitised as above; links and other kinds are passed over.
void extract_sanitized(const std::filesystem::path& archive, ArchiveFormat format,
                       const std::filesystem::path& folder);

// The last component of a member name ("a/b/c" gives "c").
std::string base_name(const std::string& name);

}  // namespace fetchery
