// The running program's own file and folder: the folder is where the program finds what ships
// beside it. One source file per system (Linux and macOS, Windows).
//
//   std::filesystem::path here = support::program_folder();
#pragma once

#include <filesystem>

namespace support {

// The running executable, symbolic links resolved. Throws std::system_error when the system
// cannot tell (never falls back to the working folder).
std::filesystem::path program_file();

// The folder that holds program_file().
std::filesystem::path program_folder();

}  // namespace support
