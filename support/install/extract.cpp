/*
 * Turns archive member names into paths that stay inside a destination folder, and unpacks
 * archives there through ArchiveReader. sanitized_components does the name work on its own.
 * extract_sanitized creates the folder, walks the members in order and writes each file or folder
 * under its sanitised path.
 */
#include "support/install/extract.h"

#include "support/files.h"

namespace support {
namespace fs = std::filesystem;

// Components are only dropped, never resolved: "a/./b/../c" gives a, b, c. "/..//C:\x" gives just
// x, because the drive check runs after ".." is gone and "C:" is then first.
std::vector<std::string> sanitized_components(const std::string& name) {
  std::vector<std::string> parts;
  std::string current;
  auto flush = [&] {
    if (!current.empty() && current != "." && current != "..") parts.push_back(current);
    current.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  if (!parts.empty() && parts.front().size() == 2 && parts.front()[1] == ':') parts.erase(parts.begin());
  return parts;
}

std::string base_name(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

void extract_sanitized(const fs::path& archive, ArchiveFormat format, const fs::path& folder,
                       const ArchiveLimits& limits) {
  create_private_folders(folder);
  ArchiveReader reader(archive, format, limits);
  while (reader.next()) {
    if (reader.kind() == MemberKind::Other) continue;
    auto parts = sanitized_components(reader.name());
    if (parts.empty()) continue;
    fs::path target = folder;
    for (const auto& part : parts) target /= part;
    if (reader.kind() == MemberKind::Directory) {
      create_private_folders(target);
    } else {
      // Parents are created here too, because an archive may list a file without any member for
      // its folder.
      create_private_folders(target.parent_path());
      reader.copy_to(target);
    }
  }
}

}  // namespace support
