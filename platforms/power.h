// Keeping the computer awake, showing a folder, claiming a port and lowering a thread's
// priority: small services whose form differs by platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platforms/host.h"

namespace platforms {

// Creates the folder (with its parents, each made private to this user) and shows it in the file
// manager without waiting.
// Errors (a file in the way, an opener that cannot start) go to the caller.
void open_folder(const std::filesystem::path& path);
void open_folder(const std::filesystem::path& path, Platform platform);
void open_folder(const std::filesystem::path& path, const Host& host);

// Hands a folder, file or address to the system's opener (the file manager, the browser)
// without waiting. Errors (an opener that cannot start) go to the caller.
void open_with_system(const std::string& target, const Host& host);

// The keep-awake processes started on macOS and not yet ended (at most one after each call).
class KeepAwake {
 public:
  void set(bool on, const Host& host);
  std::vector<int> held() const;

 private:
  mutable std::mutex mutex_;
  std::vector<int> awake_;
};

// Keeps the computer out of idle sleep (on) or lets it sleep again (off). Never fails.
void keep_awake(bool on);
void keep_awake(bool on, Platform platform);
void keep_awake(bool on, const Host& host);
// The process-wide list of keep-awake processes.
KeepAwake& awake_processes();

// On Windows the listening socket claims its port for itself; elsewhere nothing. A refused
// option goes to the caller.
void exclusive_port(int socket_fd, Platform platform = PLATFORM);
void exclusive_port(std::intptr_t socket, const Host& host);

// Puts the calling thread into background priority on Windows and macOS; failures are ignored.
void background_thread();
void background_thread(Platform platform);
void background_thread(const Host& host);

}  // namespace platforms
