// The program's own file on Windows (Windows builds only).
#include <windows.h>

#include <string>
#include <system_error>

#include "support/program_file.h"

namespace support {

std::filesystem::path program_file() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot find the program file");
    }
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

}  // namespace support
