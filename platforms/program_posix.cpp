// The program's own file and the in-place restart on Linux and macOS.
#include <unistd.h>

#include <cerrno>

#include "platforms/program.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <cstring>
#endif

namespace platforms {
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
// The file the process started from: the path may have been replaced since, but exec wants a path.
std::filesystem::path exec_path() { return program_file(); }
#else
std::filesystem::path unresolved_program_file() { return "/proc/self/exe"; }
// The kernel's link to the running image, valid even when its file was renamed since.
std::filesystem::path exec_path() { return "/proc/self/exe"; }
#endif

}  // namespace

std::filesystem::path program_file() {
  std::error_code error;
  std::filesystem::path file = std::filesystem::canonical(unresolved_program_file(), error);
  if (error) throw std::system_error(error, "cannot find the program file");
  return file;
}

std::filesystem::path program_folder() { return program_file().parent_path(); }

std::error_code replace_process(const std::vector<std::string>& args) {
  std::filesystem::path file;
  try {
    file = exec_path();
  } catch (const std::system_error& e) {
    return e.code();
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(file.c_str(), argv.data());
  return {errno, std::generic_category()};
}

}  // namespace platforms
