// What a folder holds that is not private to its owner, for tests of code that must make only
// private folders (mode 0700) and files (mode 0600) whatever the umask, and the umask set for
// the length of a test.
//
//   support::testing::ScopedUmask loose(002);  // a desktop account's umask
//   install_into(models);
//   EXPECT_EQ(support::testing::not_private(models), std::vector<std::string>{});
//
// Thread rules: the umask is the whole process's; a ScopedUmask lives while no other thread makes
// files that a test looks at. not_private is a plain function.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace support::testing {

// Sets the umask and puts the one before back when it goes.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

// The mode of `path` itself as four octal digits ("0775").
inline std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// `folder` and every folder below it whose mode is not 0700, and every other entry but a link
// whose mode is not 0600, each as "<path relative to folder's parent> <mode>" ("models/es-en 0775"),
// in the order found; links are neither followed nor reported.
inline std::vector<std::string> not_private(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  const std::filesystem::path base = folder.parent_path();
  const auto look = [&](const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if ((st.st_mode & 07777) != wanted)
      found.push_back(path.lexically_relative(base).string() + " " + octal_mode(st.st_mode));
  };
  look(folder);
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    look(it->path());
  return found;
}

}  // namespace support::testing
