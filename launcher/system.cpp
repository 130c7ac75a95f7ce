#include "launcher/system.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platforms/command_line.h"
#include "platforms/program_file.h"
#include "platforms/windows_calls.h"

namespace launcher {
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

std::vector<std::string> dialog_command(const std::string& osascript, const std::string& message) {
  return {osascript,
          "-e", "on run argv",
          "-e", "display dialog (item 1 of argv) with title \"Sprevo\" buttons {\"OK\"} default button 1 with icon stop",
          "-e", "end run",
          message};
}

PosixSystem::~PosixSystem() { release_marker(); }

std::optional<fs::path> PosixSystem::own_path() {
  try {
    return platforms::program_file();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> PosixSystem::env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void PosixSystem::set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void PosixSystem::change_dir(const fs::path& folder) {
  if (::chdir(folder.c_str()) != 0) return;  // the program runs from wherever it was started
}

void PosixSystem::sleep(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

bool PosixSystem::process_alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

Marker PosixSystem::take_marker(const fs::path& data) {
  release_marker();
  if (options_.platform == platforms::Platform::windows) return Marker::unknown;  // a named mutex, not a file
  int fd = ::open((data / "running.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Marker::unknown;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Marker::held : Marker::unknown;
  }
  marker_fd_ = fd;
  return Marker::free;
}

void PosixSystem::release_marker() {
  if (marker_fd_ >= 0) ::close(marker_fd_);
  marker_fd_ = -1;
}

int PosixSystem::run_tool(const std::vector<std::string>& argv) {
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

std::error_code PosixSystem::replace_process(const std::vector<std::string>& argv) {
  auto args = c_argv(argv);
  ::execv(args[0], args.data());
  return {errno, std::generic_category()};
}

std::error_code PosixSystem::start_detached(const std::vector<std::string>& argv) {
  if (options_.platform == platforms::Platform::windows) {
    try {
      platforms::windows_calls().create_process(platforms::windows_command_line(argv), fs::current_path(),
                                                platforms::DETACHED_PROCESS_FLAG);
    } catch (const std::system_error& e) {
      return e.code();
    } catch (const std::exception&) {
      return std::make_error_code(std::errc::operation_not_supported);
    }
    return {};
  }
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
  return {};  // the launcher ends at once; the system adopts the child
}

void PosixSystem::show_dialog(const std::string& message) {
  if (options_.platform == platforms::Platform::mac) {
    replace_process(dialog_command(options_.osascript, message));
    return;
  }
  std::fprintf(stderr, "Sprevo: %s\n", message.c_str());  // no dialog tool here
}

bool PosixSystem::exchange_folders(const fs::path& a, const fs::path& b) {
#if defined(__APPLE__) && defined(RENAME_SWAP)
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0;
#else
  (void)a;
  (void)b;
  return false;  // support::replace_folder exchanges where Linux can
#endif
}

void PosixSystem::exit(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

void PosixSystem::step_done(std::string_view step) {
  if (!options_.stop_after.empty() && step == options_.stop_after) ::_exit(9);
}

}  // namespace launcher
