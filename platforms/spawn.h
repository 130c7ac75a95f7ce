// Starting child processes that this module does not wait for (the opener, the keep-awake
// process, the launcher). Children start from argument vectors, inherit no descriptor but 0-2,
// and are reaped so that none lingers as a zombie; a reaped child is never signalled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platforms {

struct SpawnOptions {
  std::optional<std::filesystem::path> working_dir;
  bool quiet = false;        // standard output and standard error to the null device
  bool new_session = false;  // the child leads a new session (setsid)
};

// Starts argv[0] (looked up on PATH when it has no slash). Returns the process id; throws
// std::system_error when the program cannot be started.
int spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Hands the child to a background thread that waits for it to end.
void reap_later(int pid);

}  // namespace platforms
