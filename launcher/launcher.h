// The launcher's run from start to the program's start: finds its application and refuses it
// when its folders are not the user's alone, checks and prepares the data folder, waits for a
// previous process when asked, installs a waiting update while no copy of the program runs, links
// the shipped models, sets the program's environment and starts it, detached or (with
// "--console") in its own place. Detached, it says "started" only once the program answers that
// it serves its page; a program that ends first is shown in its own words, with its status.
//
//   launcher::PosixSystem system(options);
//   return launcher::run(system, {argv + 1, argv + argc});
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "launcher/system.h"

namespace launcher {

inline constexpr int PROBE_TRIES = 150;  // for the previous process: 30 s at 200 ms
inline constexpr int LOCK_TRIES = 50;    // for its running marker: 10 s at 200 ms
// For the detached program's answer: a loaded machine can take tens of seconds to serve the page.
inline constexpr std::chrono::milliseconds ANSWER_BOUND{120000};

// `args` without the program name. Returns the launcher's exit status when it does not end
// the process itself (through System::exit or by replacing it).
int run(System& system, const std::vector<std::string>& args);

}  // namespace launcher
