// Restarting the running program in place, so that a process picks up a new loader path. The
// program's own file and folder are support::program_file() and support::program_folder().
//
//   std::error_code error = platforms::replace_process({argv, argv + argc});  // returns only on failure
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace platforms {

// Replaces the process with a fresh start of the running program, given `args` as its argument
// list (args[0] first, exactly as this process received them); the environment is inherited.
// On Windows, which cannot replace a process, the program starts again as a child with the
// same standard handles, and this process ends with the child's exit status once it ends.
// Returns only when the start failed, with the reason.
std::error_code replace_process(const std::vector<std::string>& args);

}  // namespace platforms
