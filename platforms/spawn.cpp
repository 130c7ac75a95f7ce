#include "platforms/spawn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platforms {

int spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  return support::spawn_child(argv, options);
}

void reap_later(int pid) { support::reap_later(pid); }

bool ended(int pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) != 0;
}

void terminate(int pid) {
  ::kill(pid, SIGTERM);
  reap_later(pid);
}

int current_pid() { return static_cast<int>(::getpid()); }

int lock_file(const std::filesystem::path& path) {
  // Never through a link, never waiting on a pipe, and emptied only once it is known to be this
  // user's own plain file: the data folder may hold what someone else put there.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    throw std::system_error(EPERM, std::generic_category());
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category());
  }
  return fd;
}

void close_file(int fd) { ::close(fd); }

}  // namespace platforms
