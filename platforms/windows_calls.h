// The few Win32 calls this module makes outside the voices, behind an interface of our own so
// the Windows branches run in tests with a fake. The real calls live in windows_calls_win.cpp;
// other builds get a stand-in whose calls fail with "not available on this system".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platforms {

class WindowsCalls {
 public:
  virtual ~WindowsCalls() = default;
  // SetThreadExecutionState; the result is not looked at.
  virtual void set_thread_execution_state(std::uint32_t flags) = 0;
  // SetThreadPriority(GetCurrentThread(), priority); the result is not looked at.
  virtual void set_thread_priority(std::int32_t priority) = 0;
  // CreateMutexW(NULL, FALSE, name): the handle; throws std::system_error when it failed.
  virtual std::uintptr_t create_mutex(const std::string& name) = 0;
  // GlobalMemoryStatusEx's total physical memory in bytes; throws when the call fails.
  virtual std::uint64_t total_physical_memory() = 0;
  // setsockopt(SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); throws std::system_error when refused.
  virtual void set_exclusive_address_use(std::intptr_t socket) = 0;
  // The shell's default action on a folder; throws when the shell refuses.
  virtual void shell_open(const std::filesystem::path& folder) = 0;
  // CreateProcessW with the command line, working folder and creation flags, no handle
  // inherited; both handles of the new process are closed at once. Throws when it cannot start.
  virtual void create_process(const std::string& command_line, const std::filesystem::path& working_dir,
                              std::uint32_t flags) = 0;
  // AddDllDirectory: `folder` joins the folders the process's later library loads search. The
  // returned cookie is kept, never removed. Throws std::system_error when refused.
  virtual std::uintptr_t add_dll_directory(const std::filesystem::path& folder) = 0;
  // LoadLibraryExW of `file` by its full path; the library stays loaded for the life of the
  // process. Throws std::system_error when it cannot be loaded.
  virtual void load_library(const std::filesystem::path& file) = 0;
};

// The build's own: the real calls on Windows, the stand-in elsewhere.
WindowsCalls& windows_calls();

// Values passed to Windows.
inline constexpr std::uint32_t EXECUTION_CONTINUOUS = 0x80000000u;
inline constexpr std::uint32_t EXECUTION_SYSTEM_REQUIRED = 0x00000001u;
inline constexpr std::int32_t BACKGROUND_MODE_BEGIN = 0x00010000;
inline constexpr std::uint32_t DETACHED_PROCESS_FLAG = 0x00000008u;

}  // namespace platforms
