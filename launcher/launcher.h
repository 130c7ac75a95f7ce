// The launcher's run from start to the program's start: finds its application, prepares the
// data folder, waits for a previous process when asked, installs a waiting update while no copy
// of the program runs, links the shipped models, sets the program's environment and starts it,
// detached or (with "--console") in its own place.
//
//   launcher::PosixSystem system(options);
//   return launcher::run(system, {argv + 1, argv + argc});
#pragma once

#include <string>
#include <vector>

#include "launcher/system.h"

namespace launcher {

inline constexpr int PROBE_TRIES = 150;  // for the previous process: 30 s at 200 ms
inline constexpr int LOCK_TRIES = 50;    // for its running marker: 10 s at 200 ms

// `args` without the program name. Returns the launcher's exit status when it does not end
// the process itself (through System::exit or by replacing it).
int run(System& system, const std::vector<std::string>& args);

}  // namespace launcher
