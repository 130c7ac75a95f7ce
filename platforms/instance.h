// The running marker, the launcher start for an update restart, and the memory size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/command_line.h"
#include "platforms/host.h"
#include "support/file_handle.h"

namespace platforms {

inline constexpr const char* LOCK_FILE = "running.lock";
inline constexpr const char* MUTEX_NAME = "TalveroApp";

// Keeps running markers alive: on Windows the mutex handle, elsewhere the locked file. The
// process-wide one is never emptied; the operating system releases both when the process ends.
class InstanceMarkers {
 public:
  InstanceMarkers() = default;
  InstanceMarkers(const InstanceMarkers&) = delete;
  InstanceMarkers& operator=(const InstanceMarkers&) = delete;
  ~InstanceMarkers() = default;  // closes the files (only ever run for markers made by tests)

  // Takes the running marker for the data folder: the mutex on Windows; elsewhere an exclusive
  // lock on "running.lock" there (the folder is made when missing), a private file of this
  // account's own. A marker that cannot be had is logged as "running.lock: <error>", or as what
  // stands at the name and what to do when that is no file of this account's, and the program
  // runs on without it.
  void hold(const std::filesystem::path& data, const Host& host);
  std::size_t held() const;

 private:
  mutable std::mutex mutex_;
  std::vector<support::FileHandle> files_;
  std::vector<std::uintptr_t> handles_;
};

// The running marker of this process (the process-wide markers).
void hold_instance(const std::filesystem::path& data);
void hold_instance(const std::filesystem::path& data, Platform platform);
InstanceMarkers& held_markers();

// The application folder of the program whose folder is `here`: the folder that holds the
// program's folder as "app", where the launcher finds it. That is the parent of `here`, or
// `here` itself where its "app" is a link back to it (the launcher beside the program, as a
// build tree lays them out).
std::filesystem::path application_folder(const std::filesystem::path& here);

// The launcher program of the installation whose application folder is `root`: on macOS the
// bundle's executable, on Windows "Sprevo.exe" or else "Talvero.exe" in `root`, elsewhere
// "Talvero" in `root`.
std::filesystem::path launcher(const std::filesystem::path& root, Platform platform = PLATFORM);

// Starts the launcher detached, in `root`, with "--after", `pid` and `args`; it waits for this
// process to end, installs the waiting update and starts the application again. Throws when the
// launcher cannot be started.
void start_launcher_after(const std::filesystem::path& root, long pid, const std::vector<std::string>& args = {});
void start_launcher_after(const std::filesystem::path& root, long pid, const std::vector<std::string>& args,
                          const Host& host);

// Physical memory in GiB (not rounded); 8.0 when it cannot be had.
double total_ram_gb();
double total_ram_gb(Platform platform);
double total_ram_gb(const Host& host);

// Bytes from the output of "sysctl -n hw.memsize": white space around a whole decimal number.
std::optional<std::uint64_t> parse_memsize(std::string_view text);

}  // namespace platforms
