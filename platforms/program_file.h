// The running program's own file and folder: the folder is where the program finds what ships
// beside it. One source file per system (Linux and macOS, Windows).
//
//   std::filesystem::path here = platforms::program_folder();
//   std::filesystem::path bundle = here / platforms::CA_BUNDLE_FILE;
#pragma once

#include <filesystem>

namespace platforms {

// The running executable, symbolic links resolved. Throws std::system_error when the system
// cannot tell (never falls back to the working folder).
std::filesystem::path program_file();

// The folder that holds program_file().
std::filesystem::path program_folder();

// The certificate-authority bundle shipped in the program's folder: the only trust of the
// programs' own downloads (resources/CMakeLists.txt puts it there under this name).
inline constexpr const char* CA_BUNDLE_FILE = "cacert.pem";

}  // namespace platforms
