// A stand-in for the desktop's opener: a folder with an "xdg-open" that appends its arguments
// to "opened.txt" beside it. Put its folder first on the program's PATH.
//
//   DesktopOpener opener;
//   env.emplace_back("PATH", opener.path_variable());
//   ... opener.opened() holds one line per folder or address the program opened
#pragma once

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/testing/temp_dir.h"

namespace vorlang::app_testing {

class DesktopOpener {
 public:
  DesktopOpener() {
    const std::filesystem::path script = dir_ / "xdg-open";
    support::write_file_atomic(script, "#!/bin/sh\necho \"$@\" >> '" + opened_file().string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string path_variable() const { return dir_.path().string() + ":/usr/bin:/bin"; }
  std::filesystem::path opened_file() const { return dir_ / "opened.txt"; }
  std::string opened() const { return support::read_file(opened_file()).value_or(""); }

 private:
  support::testing::TempDir dir_;
};

}  // namespace vorlang::app_testing
