// POSIX calls of this module. Starting child processes that it does not wait for (the opener, the keep-awake
// process, the launcher). Children start from argument vectors, inherit no descriptor but 0-2,
// and are reaped so that none lingers as a zombie; a reaped child is never signalled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace platforms {

using support::SpawnOptions;

// Starts argv[0] (looked up on PATH when it has no slash). Returns the process id; throws
// std::system_error when the program cannot be started.
int spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Hands the child to a background thread that waits for it to end.
void reap_later(int pid);

// Whether a child started here has ended; an ended one is reaped by this call.
bool ended(int pid);

// Asks a child that has not been reaped to terminate (SIGTERM) and reaps it in the background.
void terminate(int pid);

int current_pid();

}  // namespace platforms
