// The data folder's subfolders in use are the user's alone, and the refusal's advice, followed
// by an account that is not root, lets the next start through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platforms/platform.h"
#include "support/testing/planted.h"
#include "support/testing/temp_dir.h"

namespace platforms {
namespace {

namespace fs = std::filesystem;
using support::testing::give_away;
using support::testing::other_account;

constexpr const char* KEEPS = "what it keeps";

// Who follows the advice: as root, an account that is neither root nor the planting one, so that
// the system's permission checks apply to every command; otherwise the runner.
uid_t user() { return ::geteuid() == 0 ? other_account() - 2 : ::geteuid(); }

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Hands every entry of `data` still the runner's to user() (root makes the tree first).
void hand_to_user(const fs::path& data) {
  if (::geteuid() == user()) return;
  ::lchown(data.c_str(), user(), user());
  for (fs::recursive_directory_iterator it(data), end; it != end; ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid == ::geteuid()) ::lchown(it->path().c_str(), user(), user());
  }
}

struct Seen {
  std::string before, after;  // the refusal, then again once its commands have run
};

// The refusal of `data` as user() sees it, each command it advises run by user() in a shell, and
// the refusal again.
Seen follow_the_advice(const fs::path& data, const std::vector<fs::path>& used) {
  const auto run = [&] {
    Seen seen;
    seen.before = shared_data_dir_refusal(data, DataFolderFrom::variable, KEEPS, used);
    static const std::regex COMMAND(R"(\(((?:chmod|mv) [^()]*)\))");
    for (std::sregex_iterator it(seen.before.begin(), seen.before.end(), COMMAND), end; it != end; ++it)
      (void)std::system(((*it)[1].str() + " 2>/dev/null").c_str());  // another account's entries stay as they are
    seen.after = shared_data_dir_refusal(data, DataFolderFrom::variable, KEEPS, used);
    return seen;
  };
  if (::geteuid() == user()) return run();
  int pipe[2];
  if (::pipe(pipe) != 0) return {"no pipe", "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    if (::setgid(user()) != 0 || ::setuid(user()) != 0) ::_exit(1);
    const Seen seen = run();
    const std::string bytes = seen.before + '\0' + seen.after;
    const bool written = ::write(pipe[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(got));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::size_t nul = bytes.find('\0');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nul == std::string::npos) return {"no answer", "no answer"};
  return {bytes.substr(0, nul), bytes.substr(nul + 1)};
}

// Each row's data folder is the user's own (mode 0700 unless the row changes it); `plant` puts
// what the row is about in it, false when this machine cannot (only root hands over an entry).
TEST(DataFolderTree, SubfoldersInUseThatAreNotTheUsersAloneAreRefusedAndTheAdviceMendsThem) {
  support::testing::TempDir tree;
  const fs::path outside = tree / "outside";
  fs::create_directories(outside);
  struct Row {
    const char* what;
    std::function<bool(const fs::path& data)> plant;
    std::vector<std::string> used;  // besides models and hf, inside the data folder
    std::string why, fix;           // "" for a folder that passes
  };
  const std::string OTHER = " or set DIZAVERUDIZ_OVOD to a folder of your own";
  const Row rows[] = {
      {"another account's models folder, holding its model",
       [](const fs::path& data) {
         write(data / "models" / "en-es" / "model.bin", "weights");
         return give_away(data / "models" / "en-es" / "model.bin") && give_away(data / "models" / "en-es") &&
                give_away(data / "models");
       },
       {},
       "models in it belongs to another account",
       "put D/models out of use (mv D/models D/models.set-aside)" + OTHER},
      {"another account's ref deep in the user's own model cache",
       [](const fs::path& data) {
         write(data / "hf" / "models--a--b" / "refs" / "main", "abc");
         return give_away(data / "hf" / "models--a--b" / "refs" / "main");
       },
       {},
       "hf/models--a--b/refs/main in it belongs to another account",
       "put D/hf out of use (mv D/hf D/hf.set-aside)" + OTHER},
      {"another account's link as the models folder",
       [&](const fs::path& data) {
         fs::create_directory_symlink(outside, data / "models");
         return give_away(data / "models");
       },
       {},
       "models in it belongs to another account",
       "put D/models out of use (mv D/models D/models.set-aside)" + OTHER},
      {"a voices folder others can write in",
       [](const fs::path& data) {
         fs::create_directories(data / "models" / "voices" / "uk");
         return ::chmod((data / "models" / "voices").c_str(), 0777) == 0;
       },
       {},
       "other accounts can write in models/voices (mode 0777)",
       "take their access away (chmod -R go-w D)" + OTHER},
      {"a model file others can write",
       [](const fs::path& data) {
         write(data / "models" / "speaker.onnx", "weights");
         return ::chmod((data / "models" / "speaker.onnx").c_str(), 0666) == 0;
       },
       {},
       "other accounts can write models/speaker.onnx (mode 0666)",
       "take their access away (chmod -R go-w D)" + OTHER},
      {"a shared folder holding the user's open models and another account's model cache",
       [](const fs::path& data) {
         write(data / "models" / "speaker.onnx", "weights");
         fs::create_directories(data / "hf" / "models--a--b");
         return ::chmod(data.c_str(), 01777) == 0 && ::chmod((data / "models").c_str(), 0775) == 0 &&
                give_away(data / "hf" / "models--a--b") && give_away(data / "hf");
       },
       {},
       "other accounts can write in it (mode 1777); other accounts can write in models (mode 0775); hf in it belongs "
       "to another account",
       "take their access away (chmod -R go-w D) and put D/hf out of use (mv D/hf D/hf.set-aside), or set "
       "DIZAVERUDIZ_OVOD to a folder of your own"},
      {"a recordings folder in the data folder that others can write in",
       [](const fs::path& data) {
         fs::create_directories(data / "calls" / "recordings");
         return ::chmod((data / "calls" / "recordings").c_str(), 0777) == 0;
       },
       {"calls/recordings"},
       "other accounts can write in calls/recordings (mode 0777)",
       "take their access away (chmod -R go-w D)" + OTHER},
      {"what no program uses: another account's folder beside, an own link out, a recordings folder elsewhere",
       [&](const fs::path& data) {
         fs::create_directories(data / "other");
         ::chmod(outside.c_str(), 0777);
         fs::create_directory_symlink(outside, data / "hf");
         return give_away(data / "other");
       },
       {"../outside"},
       "",
       ""},
  };
  int n = 0, unplanted = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path data = tree / ("data" + std::to_string(n++));
    fs::create_directory(data);
    ::chmod(data.c_str(), 0700);
    if (!row.plant(data)) {
      ++unplanted;
      continue;
    }
    hand_to_user(data);
    std::vector<fs::path> used;
    for (const std::string& folder : row.used) used.push_back(data / folder);
    const Seen seen = follow_the_advice(data, used);
    std::string expected;
    if (!row.why.empty()) {
      expected = "DIZAVERUDIZ_OVOD is \"D\", which is not yours alone (" + row.why +
                 "), so files others put there would pass for what it keeps: " + row.fix + ".";
      expected = std::regex_replace(expected, std::regex("\\bD\\b"), data.string());
    }
    EXPECT_EQ(seen.before, expected);
    EXPECT_EQ(seen.after, "");
  }
  if (unplanted > 0) GTEST_SKIP() << unplanted << " rows not run: only root hands an entry to another account";
}

}  // namespace
}  // namespace platforms
