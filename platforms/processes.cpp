#include "platforms/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platforms {
namespace fs = std::filesystem;

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool may_run(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0 && ::access(path.c_str(), R_OK) == 0; }

bool process_alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

MarkerLock::Result MarkerLock::take(const fs::path& path) {
  release();
  std::error_code error;
  std::string refused;
  support::FileHandle file = support::FileHandle::open_own(path, support::OpenAs::append_or_create, error, refused);
  if (!file) return Result::unknown;
  if ((error = file.lock_exclusive())) {
    return error == std::errc::operation_would_block ? Result::held : Result::unknown;
  }
  file.make_private();  // an earlier version made it 0644; a marker that stays so still works
  file_ = std::move(file);
  return Result::taken;
}

void MarkerLock::release() { file_ = support::FileHandle(); }

int run_and_wait(const std::vector<std::string>& argv) {
  auto args = c_argv(argv);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = wait_for(pid);
  return status == 127 ? -1 : status;
}

std::error_code replace_with(const std::vector<std::string>& argv) {
  auto args = c_argv(argv);
  ::execv(args[0], args.data());
  return {errno, std::generic_category()};
}

std::error_code start_detached(const std::vector<std::string>& argv) {
  // The child tells the parent through a close-on-exec pipe whether its exec failed: end of
  // file means the program is running.
  int report[2];
  if (::pipe(report) != 0) return {errno, std::generic_category()};
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);  // single-threaded: nothing can start in between
  ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
  auto args = c_argv(argv);
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {error, std::generic_category()};
  }
  if (pid == 0) {
    ::close(report[0]);
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    ::execv(args[0], args.data());
    int error = errno;
    if (::write(report[1], &error, sizeof error) < 0) ::_exit(127);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    wait_for(pid);
    return {error, std::generic_category()};
  }
  return {};  // the caller ends at once; the system adopts the child
}

bool swap_folders(const fs::path& a, const fs::path& b) {
#if defined(__APPLE__) && defined(RENAME_SWAP)
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0;
#else
  (void)a;
  (void)b;
  return false;
#endif
}

void set_environment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unblock_all_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void end_now(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace platforms
