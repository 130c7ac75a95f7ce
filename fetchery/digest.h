// SHA-256 digests of downloaded files.
#pragma once

#include <filesystem>
#include <string>

namespace fetchery {

// Lower-case hexadecimal SHA-256 of a file, read in 1 MiB blocks. Throws std::system_error when
// the file cannot be read.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace fetchery
