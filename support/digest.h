// SHA-256 digests of files, for checking downloads against the digest a catalogue gives.
//
//   if (support::sha256_file(part) != expected) throw ...;
//   std::string digest = support::sha256_of(body);  // bytes already in memory
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// Lower-case hexadecimal SHA-256 of a file, read in 4 MiB blocks. Throws std::system_error when
// the file cannot be read.
std::string sha256_file(const std::filesystem::path& path);
// Lower-case hexadecimal SHA-256 of bytes in memory.
std::string sha256_of(std::string_view bytes);

}  // namespace support
