// A recording stand-in for the Win32 calls.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platforms/windows_calls.h"

namespace platforms::testing {

// Records each call's arguments in public vectors in call order, and fails on demand through
// mutex_error, memory and the refuse_ flags; a test sets those before the call and reads the
// vectors after.
class FakeWindowsCalls : public WindowsCalls {
 public:
  void set_thread_execution_state(std::uint32_t flags) override { execution_states.push_back(flags); }
  void set_thread_priority(std::int32_t priority) override { priorities.push_back(priority); }
  std::uintptr_t create_mutex(const std::string& name) override {
    mutex_names.push_back(name);
    // The name is recorded before the throw, so a failing call still appears in mutex_names.
    if (mutex_error) throw std::system_error(*mutex_error, std::system_category(), "CreateMutexW");
    return mutex_handle;
  }
  std::uint64_t total_physical_memory() override {
    // Leaving memory empty makes every call throw; a test sets it to get that value back.
    if (!memory) throw std::runtime_error("GlobalMemoryStatusEx failed");
    return *memory;
  }
  void set_exclusive_address_use(std::intptr_t socket) override {
    // A refused socket is thrown on before it is recorded, so exclusive_sockets holds only
    // accepted ones.
    if (refuse_socket_option) throw std::runtime_error("refused");
    exclusive_sockets.push_back(socket);
  }
  void shell_open(const std::filesystem::path& folder) override { opened.push_back(folder); }
  void create_process(const std::string& command_line, const std::filesystem::path& working_dir,
                      std::uint32_t flags) override {
    processes.push_back({command_line, working_dir, flags});
  }

  std::uintptr_t add_dll_directory(const std::filesystem::path& folder) override {
    if (refuse_dll_directory) throw std::runtime_error("AddDllDirectory refused");
    dll_directories.push_back(folder);
    // The handle is counted from the vector after the push: the first folder gets 0x101 and the
    // second 0x102, so each recorded folder gets a distinct nonzero handle.
    return 0x100 + dll_directories.size();
  }
  void load_library(const std::filesystem::path& file) override {
    if (refuse_library) throw std::runtime_error("LoadLibrary refused");
    libraries.push_back(file);
  }

  struct Process {
    std::string command_line;
    std::filesystem::path working_dir;
    std::uint32_t flags;
  };
  std::vector<std::uint32_t> execution_states;
  std::vector<std::int32_t> priorities;
  std::vector<std::string> mutex_names;
  // Returned by each create_mutex call while mutex_error is empty.
  std::uintptr_t mutex_handle = 0x1234;
  std::optional<int> mutex_error;  // set: create_mutex fails with this error
  std::optional<std::uint64_t> memory;
  bool refuse_socket_option = false;
  std::vector<std::intptr_t> exclusive_sockets;
  std::vector<std::filesystem::path> opened;
  std::vector<Process> processes;
  bool refuse_dll_directory = false;
  std::vector<std::filesystem::path> dll_directories;
  bool refuse_library = false;
  std::vector<std::filesystem::path> libraries;
};

}  // namespace platforms::testing
