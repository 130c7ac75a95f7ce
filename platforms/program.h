// The running program's own file and folder, and restarting it in place. The folder is where
// the program finds what ships beside it; the restart lets a process pick up a new loader path.
//
//   std::filesystem::path here = platforms::program_folder();
//   std::error_code error = platforms::replace_process({argv, argv + argc});  // returns only on failure
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace platforms {

// The running executable, symbolic links resolved. Throws std::system_error when the system
// cannot tell (never falls back to the working folder).
std::filesystem::path program_file();

// The folder that holds program_file().
std::filesystem::path program_folder();

// Replaces the process with a fresh start of program_file(), given `args` as its argument list
// (args[0] first, exactly as this process received them); the environment is inherited. On
// Windows, which cannot replace a process, the program starts again as a child with the same
// standard handles, and this process ends with the child's exit status once it ends. Returns
// only when the start failed, with the reason.
std::error_code replace_process(const std::vector<std::string>& args);

}  // namespace platforms
