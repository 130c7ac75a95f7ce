// The program's own file on Linux (the kernel's link) and macOS (the loader's answer).
#include "support/program_file.h"

#include <string>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <cstring>
#endif

namespace support {
namespace {

#if defined(__APPLE__)
std::filesystem::path unresolved_program_file() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // asks for the size the path needs
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) {
    throw std::system_error(std::make_error_code(std::errc::filename_too_long), "cannot find the program file");
  }
  path.resize(std::strlen(path.c_str()));  // the size counted the closing NUL
  return path;
}
#else
std::filesystem::path unresolved_program_file() { return "/proc/self/exe"; }
#endif

}  // namespace

std::filesystem::path program_file() {
  std::error_code error;
  std::filesystem::path file = std::filesystem::canonical(unresolved_program_file(), error);
  if (error) throw std::system_error(error, "cannot find the program file");
  return file;
}

std::filesystem::path program_folder() { return program_file().parent_path(); }

}  // namespace support
