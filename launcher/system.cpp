/*
 * Implements System with real calls, mostly by forwarding to the platforms module, and adds the
 * platform choices: the running marker is a lock file in the data folder except on Windows, where
 * it is reported unknown; a Windows start is not watched; the failure dialog is an osascript run
 * on macOS and a standard-error line elsewhere. The lock lives in marker_ from take_marker until
 * release_marker, and the destructor releases it too.
 */
#include "launcher/system.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platforms/command_line.h"
#include "platforms/processes.h"
#include "platforms/program_file.h"
#include "platforms/windows_calls.h"

namespace launcher {
namespace fs = std::filesystem;

// The message is the last argument, so the script's "item 1 of argv" reads it as data.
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
    // program_file may throw; nullopt lets run report that it cannot find itself.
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
  platforms::set_environment(name, value);
}

void PosixSystem::change_dir(const fs::path& folder) {
  std::error_code ignored;  // the program runs from wherever it was started
  fs::current_path(folder, ignored);
}

void PosixSystem::sleep(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

bool PosixSystem::process_alive(long pid) { return platforms::process_alive(pid); }

Marker PosixSystem::take_marker(const fs::path& data) {
  // Any lock this object already holds is dropped first, so each try starts from none.
  release_marker();
  // run then installs no update on Windows: an unknown marker only logs when an update is ready.
  if (options_.platform == platforms::Platform::windows) return Marker::unknown;  // a named mutex, not a file
  switch (marker_.take(data / "running.lock")) {
    case platforms::MarkerLock::Result::taken: return Marker::free;
    case platforms::MarkerLock::Result::held: return Marker::held;
    case platforms::MarkerLock::Result::unknown: break;
  }
  return Marker::unknown;
}

void PosixSystem::release_marker() { marker_.release(); }

int PosixSystem::run_tool(const std::vector<std::string>& argv) { return platforms::run_and_wait(argv); }

std::error_code PosixSystem::replace_process(const std::vector<std::string>& argv) {
  return platforms::replace_with(argv);
}

platforms::StartOutcome PosixSystem::start_watched(const std::vector<std::string>& argv,
                                                   std::chrono::milliseconds bound) {
  if (options_.platform == platforms::Platform::windows) {
    // Started without a watch: the program's answer is not waited for there.
    platforms::StartOutcome outcome;
    outcome.state = platforms::StartOutcome::State::unwatched;
    // The outcome stays unwatched with its error set; any non-system exception becomes
    // operation_not_supported, so run still sees a failure.
    try {
      // Started in the current folder, which run has already changed to the data folder.
      platforms::windows_calls().create_process(platforms::windows_command_line(argv), fs::current_path(),
                                                platforms::DETACHED_PROCESS_FLAG);
    } catch (const std::system_error& e) {
      outcome.error = e.code();
    } catch (const std::exception&) {
      outcome.error = std::make_error_code(std::errc::operation_not_supported);
    }
    return outcome;
  }
  return platforms::start_watched(argv, bound);
}

void PosixSystem::show_dialog(const std::string& message) {
  if (options_.platform == platforms::Platform::mac) {
    // On success the process is replaced; the return is reached only on failure, so fail goes on
    // to exit with status 1.
    replace_process(dialog_command(options_.osascript, message));
    return;
  }
  std::fprintf(stderr, "Sprevo: %s\n", message.c_str());  // no dialog tool here
}

bool PosixSystem::exchange_folders(const fs::path& a, const fs::path& b) {
  return platforms::swap_folders(a, b);  // false off macOS: support::replace_folder exchanges where Linux can
}

void PosixSystem::exit(int status) { platforms::end_now(status); }

void PosixSystem::step_done(std::string_view step) {
  // Status 9 ends the run at the named step; an empty stop_after, as in shipped builds, never
  // matches.
  if (!options_.stop_after.empty() && step == options_.stop_after) platforms::end_now(9);
}

}  // namespace launcher
