// The program's own file and the restart on Windows (Windows builds only).
#include <windows.h>

#include <cstdlib>

#include "platforms/command_line.h"
#include "platforms/program.h"
#include "platforms/windows_text.h"

namespace platforms {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

std::filesystem::path program_file() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw std::system_error(last_error(), "cannot find the program file");
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // cut short: try again with more room
  }
  std::error_code error;
  std::filesystem::path file = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) throw std::system_error(error, "cannot find the program file");
  return file;
}

std::filesystem::path program_folder() { return program_file().parent_path(); }

std::error_code replace_process(const std::vector<std::string>& args) {
  std::wstring file;
  try {
    file = program_file().wstring();
  } catch (const std::system_error& e) {
    return e.code();
  }
  std::wstring line = widen(windows_command_line(args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Inheriting handles passes the standard handles on, as exec would.
  if (!CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return last_error();
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  ExitProcess(status);
}

}  // namespace platforms
