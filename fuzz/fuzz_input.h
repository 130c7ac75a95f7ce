// Scratch files for the fuzz targets whose parsers read from disk: one private folder per
// process, emptied at exit. Each call overwrites the named file with the current input.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//     parse_wav(fuzz::write_input(data, size, "input.wav"));
//     return 0;
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz {

// The process's scratch folder (created on first use).
const std::filesystem::path& scratch_dir();

// Writes `data` to `name` inside the scratch folder and returns its path.
std::filesystem::path write_input(const uint8_t* data, size_t size, const std::string& name);

}  // namespace fuzz
