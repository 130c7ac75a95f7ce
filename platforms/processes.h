// Process work the launcher does with the system directly: probing another process, holding a
// file lock as a running marker, running a tool and waiting for it, replacing this process,
// starting one in a session of its own, swapping two folders, and ending at once.
//
//   platforms::MarkerLock marker;
//   if (marker.take(data / "running.lock") == platforms::MarkerLock::Result::taken) install();
//   int status = platforms::run_and_wait({"/usr/bin/ditto", from, to});
//
// Thread rules: a MarkerLock is used by one thread at a time; the functions keep no state.
// start_detached and end_now are for a single-threaded program (the launcher).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/file_handle.h"

namespace platforms {

// Whether this process may read and run the program file `path`. Windows files carry no run
// permission: there it answers whether `path` is a plain file.
bool may_run(const std::filesystem::path& path);

// Whether process `pid` still exists (false when the probe fails).
bool process_alive(long pid);

// An exclusive, non-blocking lock on a file (created private when missing, made private once
// locked, never emptied) that the system releases when the process ends. Only this account's
// own plain file is locked: a link, a pipe or another account's file at the name is not opened
// for longer than a look.
class MarkerLock {
 public:
  enum class Result {
    taken,    // held by this object until release()
    held,     // another process holds it
    unknown,  // the file could not be opened or is no file of this account's, or locking failed
  };
  MarkerLock() = default;
  MarkerLock(const MarkerLock&) = delete;
  MarkerLock& operator=(const MarkerLock&) = delete;
  ~MarkerLock() = default;

  // Releases any lock held, then tries `path` once.
  Result take(const std::filesystem::path& path);
  void release();

 private:
  support::FileHandle file_;
};

// Runs argv[0] (a path, not looked up) and waits for it: its exit status, or -1 when it could
// not start or was ended by a signal.
int run_and_wait(const std::vector<std::string>& argv);

// Replaces this process by argv[0] (a path, not looked up); returns only on failure, with the
// reason.
std::error_code replace_with(const std::vector<std::string>& argv);

// Starts argv[0] (a path) in a new session with its standard streams on the null device and
// does not wait for it: an error when it could not be started, exec failures included.
std::error_code start_detached(const std::vector<std::string>& argv);

// Exchanges two folders in one step where the system offers it (macOS); false elsewhere or when
// it fails.
bool swap_folders(const std::filesystem::path& a, const std::filesystem::path& b);

// Sets an environment variable of this process (children started later inherit it).
void set_environment(const std::string& name, const std::string& value);

// Unblocks every signal in the calling thread, whatever the starter of the process blocked.
void unblock_all_signals();

// Flushes the C streams and ends the process with `status` at once, without running exit
// handlers or destructors.
[[noreturn]] void end_now(int status);

}  // namespace platforms
