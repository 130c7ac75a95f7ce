// A temporary application bundle for launcher tests: the test build of the launcher copied in as
// the bundle's executable (or, for Windows and other systems, into the application folder), a
// fake program that writes down how it was started, fake macOS tools, and a data folder.
//
//   AppTree tree;
//   auto result = tree.run({"--console", "--port", "9000"});
//   auto seen = tree.host_report();  // seen.args, seen.values["HF_HUB_CACHE"], ...
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platforms/platform.h"
#include "support/files.h"
#include "support/process.h"
#include "support/testing/eventually.h"
#include "support/testing/temp_dir.h"

namespace launcher::testing {

namespace fs = std::filesystem;

inline fs::path write_executable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), 0755);
  return path;
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const fs::path& path) { return support::read_file(path).value_or("<missing>"); }

// The fake program: reports its version files, arguments, folder, environment and session into
// its data folder (its own folder when no data folder is named), then answers a launcher that
// waits for it, as the program does once it serves its page.
inline std::string host_script() {
  return R"SH(#!/bin/sh
here=$(dirname "$0")
out="${DIZAVERUDIZ_OVOD:-$here}/host.out"
stdout=$(readlink /proc/$$/fd/1)
{
  echo "version=$(cat "$here/version.txt" 2>/dev/null)"
  echo "lib=$(cat "$here/../lib/version.txt" 2>/dev/null)"
  for a in "$@"; do echo "arg=$a"; done
  echo "cwd=$(pwd)"
  echo "HF_HUB_CACHE=$HF_HUB_CACHE"
  echo "HF_HUB_DISABLE_TELEMETRY=$HF_HUB_DISABLE_TELEMETRY"
  echo "RIRAZOZADEZ_PREFETCH=$RIRAZOZADEZ_PREFETCH"
  echo "DIZAVERUDIZ_OVOD=${DIZAVERUDIZ_OVOD-<unset>}"
  echo "sid=$(cut -d' ' -f6 /proc/$$/stat)"
  echo "stdout=$stdout"
} > "$out.tmp"
mv "$out.tmp" "$out"
echo "program ran"
if [ -n "$RIRAZOZADEZ_ANSWER_FD" ]; then printf 1 > "/proc/self/fd/$RIRAZOZADEZ_ANSWER_FD"; fi
)SH";
}

struct HostReport {
  std::vector<std::string> args;
  std::map<std::string, std::string> values;
};

class AppTree {
 public:
  // Outside macOS the launcher lies in the application folder ("Talvero.exe" on Windows).
  explicit AppTree(platforms::Platform platform = platforms::Platform::mac)
      : platform_(platform), windows_(platform == platforms::Platform::windows) {
    if (platform != platforms::Platform::mac) {
      launcher_ = dir_ / "Sprevo" / (windows_ ? "Talvero.exe" : "Talvero");
      res_ = dir_ / "Sprevo";
    } else {
      launcher_ = bundle() / "Contents" / "MacOS" / "Talvero";
      res_ = bundle() / "Contents" / "Resources";
    }
    install_launcher(launcher_);
    make_program(res_, "1");
    write_executable(tools() / "osascript", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$TALVERO_TEST_TOOLS/dialog.out\"\n");
    write_executable(tools() / "ditto", "#!/bin/sh\necho \"ditto $*\" >> \"$TALVERO_TEST_TOOLS/tools.log\"\nexec cp -a \"$1\" \"$2\"\n");
    // The fake image file names a folder whose contents the fake mount shows.
    write_executable(tools() / "hdiutil", R"SH(#!/bin/sh
echo "hdiutil $*" >> "$TALVERO_TEST_TOOLS/tools.log"
if [ "$1" = attach ]; then
  for last in "$@"; do :; done
  src=$(cat "$last")
  [ -d "$src" ] || exit 1
  cp -a "$src/." "$7/"
fi
exit 0
)SH");
    fs::create_directories(data());
  }

  // A copy of `other` made of hard links: cheap to make for each of many runs. Only safe while
  // runs replace files instead of writing into them, as the launcher does.
  struct Linked {};
  AppTree(const AppTree& other, Linked) : platform_(other.platform_), windows_(other.windows_) {
    launcher_ = dir_.path() / other.launcher_.lexically_relative(other.root());
    res_ = dir_.path() / other.res_.lexically_relative(other.root());
    for (fs::recursive_directory_iterator it(other.root()), end; it != end; ++it) {
      const fs::path copy = dir_.path() / it->path().lexically_relative(other.root());
      if (it->is_symlink()) {
        fs::copy_symlink(it->path(), copy);
      } else if (it->is_directory()) {
        fs::create_directory(copy);
      } else {
        fs::create_hard_link(it->path(), copy);
      }
    }
  }

  fs::path bundle() const { return dir_ / "Talvero.app"; }
  const fs::path& res() const { return res_; }
  fs::path update() const { return res_ / "update"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path tools() const { return dir_ / "tools"; }
  fs::path root() const { return dir_.path(); }
  fs::path log_file() const { return data() / "rirazozadez.log"; }

  // A copy of the test launcher at `path`.
  static void install_launcher(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(TALVERO_PROGRAM, path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
  }

  // The fake program of version `version` in a resources folder, with a swappable "lib" folder.
  void make_program(const fs::path& res, const std::string& version) const {
    write_executable(res / "app" / (windows_ ? "rirazozadez.exe" : "rirazozadez"), host_script());
    write_text(res / "app" / "version.txt", version);
    write_text(res / "lib" / "version.txt", version);
  }

  support::ProcessResult run(const std::vector<std::string>& args,
                             std::map<std::string, std::optional<std::string>> env = {}) const {
    std::vector<std::string> argv{launcher_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    support::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    env.try_emplace("DIZAVERUDIZ_OVOD", data().string());
    env.try_emplace("TALVERO_TEST_PLATFORM", platform_name());
    env.try_emplace("TALVERO_TEST_TOOLS", tools().string());
    env.try_emplace("TALVERO_TEST_STEP_MS", "20");
    env.try_emplace("TMPDIR", (dir_ / "tmp").string());
    fs::create_directories(dir_ / "tmp");
    options.env = std::move(env);
    return support::run_process(argv, options);
  }

  // What the fake program wrote into `folder` (the data folder unless named), once it has.
  std::optional<HostReport> host_report(const std::optional<fs::path>& folder = std::nullopt) const {
    const fs::path file = folder.value_or(data()) / "host.out";
    support::testing::eventually([&] { return fs::exists(file); }, std::chrono::seconds(10));
    auto text = support::read_file(file);
    if (!text) return std::nullopt;
    HostReport report;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      if (line.compare(0, eq, "arg") == 0) {
        report.args.push_back(line.substr(eq + 1));
      } else {
        report.values[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    return report;
  }

  void forget_host_report() const { fs::remove(data() / "host.out"); }

  // The messages of the launcher's log lines, without their time stamps.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    std::istringstream lines(support::read_file(log_file()).value_or(""));
    const std::string mark = " INFO launcher: ";
    for (std::string line; std::getline(lines, line);) {
      auto at = line.find(mark);
      if (at != std::string::npos) out.push_back(line.substr(at + mark.size()));
    }
    return out;
  }

 private:
  const char* platform_name() const {
    if (windows_) return "windows";
    return platform_ == platforms::Platform::mac ? "mac" : "other";
  }

  support::testing::TempDir dir_;
  platforms::Platform platform_;
  bool windows_;
  fs::path launcher_;
  fs::path res_;
};

}  // namespace launcher::testing
