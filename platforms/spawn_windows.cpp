// Windows builds start processes through WindowsCalls; the POSIX helpers only fail there.
#include <process.h>

#include <stdexcept>

#include "platforms/processes.h"
#include "platforms/spawn.h"

namespace platforms {

[[noreturn]] static void unavailable() { throw std::runtime_error("not available on this system"); }

int spawn_process(const std::vector<std::string>&, const SpawnOptions&) { unavailable(); }
void reap_later(int) {}
bool ended(int) { return true; }
void terminate(int) {}
int current_pid() { return _getpid(); }

// Windows has no run permission to ask about: a plain file may run when its extension makes it a program.
bool may_run(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace platforms
