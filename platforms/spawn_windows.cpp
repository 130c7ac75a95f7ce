// Windows builds start processes through WindowsCalls; the POSIX helpers only fail there.
#include <process.h>

#include <stdexcept>

#include "platforms/spawn.h"

namespace platforms {

[[noreturn]] static void unavailable() { throw std::runtime_error("not available on this system"); }

int spawn_process(const std::vector<std::string>&, const SpawnOptions&) { unavailable(); }
void reap_later(int) {}
bool ended(int) { return true; }
void terminate(int) {}
int current_pid() { return _getpid(); }
int lock_file(const std::filesystem::path&) { unavailable(); }
void close_file(int) {}

}  // namespace platforms
