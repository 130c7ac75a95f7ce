// The in-place restart on Linux and macOS.
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platforms/program.h"
#include "support/program_file.h"

namespace platforms {
namespace {

#if defined(__APPLE__)
// The file the process started from, as the loader names it.
std::filesystem::path exec_path() { return support::program_file(); }
#else
// The kernel's link to the running image, valid even when its file was renamed since.
std::filesystem::path exec_path() { return "/proc/self/exe"; }
#endif

}  // namespace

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
