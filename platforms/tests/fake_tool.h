// Fake command-line tools for tests: executable scripts in a folder that can be put first on
// the search path.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/testing/eventually.h"
#include "support/testing/fake_env.h"

namespace platforms::testing {

inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), 0755);
  return path;
}

// Puts `folder` first on PATH for the life of the object.
class PathFirst {
 public:
  explicit PathFirst(const std::filesystem::path& folder) : path_("PATH", with_first(folder).c_str()) {}

 private:
  static std::string with_first(const std::filesystem::path& folder) {
    const std::optional<std::string> old = support::env_value("PATH");
    return folder.string() + (old ? ":" + *old : std::string());
  }
  support::testing::ScopedEnv path_;
};

// The content of a file that a fake tool writes under a temporary name and renames when done.
inline std::optional<std::string> wait_for_file(const std::filesystem::path& path) {
  if (!support::testing::eventually([&] { return std::filesystem::exists(path); }, std::chrono::seconds(60)))
    return std::nullopt;
  return support::read_file(path);
}

}  // namespace platforms::testing
