// Child processes from argument vectors (never a shell string), with captured output and a
// time-out. Every descriptor the project opens is close-on-exec, so a child inherits only 0-2.
// On Windows (process_windows.cpp) the vector is quoted into one command line for
// CreateProcessW, and a child inherits only the handles of its three standard streams.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct ProcessResult {
  int exit_code = -1;     // the child's exit status; -1 when it was killed or could not start
  bool started = false;   // false: the program was not found or could not be executed
  bool timed_out = false; // killed because the time-out ran out
  std::string out;        // standard output
  std::string err;        // standard error
};

struct ProcessOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::optional<std::string> input;                      // written to the child's standard input
  std::optional<std::filesystem::path> working_dir;
  std::map<std::string, std::optional<std::string>> env; // set (value) or unset (nullopt) in the child
};

// Runs argv[0] (looked up on PATH when it has no slash) with the arguments and waits for it.
// A child that ends without reading all of `input` is no error of the caller's.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

struct SpawnOptions {
  std::optional<std::filesystem::path> working_dir;
  bool quiet = false;        // standard output and standard error to the null device
  bool new_session = false;  // the child leads a new session (setsid)
};

// Starts argv[0] (looked up on PATH when it has no slash) without waiting for it. The child
// inherits no descriptor but 0-2. Returns its process id; throws std::system_error when it
// cannot be started. The caller reaps it (reap_later, or waitpid).
int spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE instead of ending
// the process (a program whose standard error was a closed pipe died at its first log line).
// Children started here still get the default handling.
void ignore_broken_pipe();

// Waits for the child on a background thread so that it never lingers as a zombie.
void reap_later(int pid);

}  // namespace support
