// The data folder's subfolders in use are the user's alone, and the refusal's advice, followed
// by an account that is not root, lets the next start through.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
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

#include "platforms/data_tree.h"
#include "platforms/entry_rights.h"
#include "platforms/platform.h"
#include "support/files.h"
#include "support/testing/access_list.h"
#include "support/testing/accounts.h"
#include "support/testing/planted.h"
#include "support/testing/row_name.h"
#include "support/testing/temp_dir.h"

namespace platforms {
namespace {

namespace fs = std::filesystem;
using support::testing::give_away;
using support::testing::other_account;

constexpr const char* KEEPS = "what it keeps";

// Who follows the advice: as root, an account that is neither root nor the planting one, so that
// the system's permission checks apply to every command (one with a group of its own where the
// machine has one, else an id no account has); otherwise the runner.
const support::testing::FileAccount& user_account() {
  static const support::testing::FileAccount account = [] {
    if (::geteuid() != 0) return support::testing::FileAccount{::geteuid(), ::getegid(), ""};
    return support::testing::account_with_private_group({0, other_account()})
        .value_or(support::testing::FileAccount{other_account() - 2, other_account() - 2, ""});
  }();
  return account;
}
uid_t user() { return user_account().uid; }
gid_t user_group() { return user_account().gid; }

void write(const fs::path& path, const std::string& text) {
  support::create_private_folders(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0600);
}

// Hands every entry of `data` still the runner's to user() (root makes the tree first).
void hand_to_user(const fs::path& data) {
  if (::geteuid() == user()) return;
  ::lchown(data.c_str(), user(), user_group());
  for (fs::recursive_directory_iterator it(data), end; it != end; ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid == ::geteuid()) ::lchown(it->path().c_str(), user(), user());
  }
}

struct Seen {
  std::string before, after;  // the refusal, then again once its commands have run
  std::string failed;         // the commands that failed, in the order given
};

// The refusal of `data` as user() sees it, each command it advises run by user() in a shell, and
// the refusal again.
Seen follow_the_advice(const fs::path& data, const std::vector<fs::path>& used,
                       const std::vector<fs::path>& recordings) {
  const auto run = [&] {
    Seen seen;
    seen.before = shared_data_dir_refusal(data, DataFolderFrom::variable, KEEPS, used, recordings);
    static const std::regex COMMAND(R"(\(((?:chmod|setfacl|mv) [^()]*)\))");
    for (std::sregex_iterator it(seen.before.begin(), seen.before.end(), COMMAND), end; it != end; ++it)
      if (std::system(("{ set -e; " + (*it)[1].str() + "; } 2>/dev/null").c_str()) != 0)
        seen.failed += (*it)[1].str() + ";";
    seen.after = shared_data_dir_refusal(data, DataFolderFrom::variable, KEEPS, used, recordings);
    return seen;
  };
  if (::geteuid() == user()) return run();
  int pipe[2];
  if (::pipe(pipe) != 0) return {"no pipe", "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(user_group()) != 0 || ::setuid(user()) != 0) ::_exit(1);
    const Seen seen = run();
    const std::string bytes = seen.before + '\0' + seen.after + '\0' + seen.failed;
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
  const std::size_t nul = bytes.find('\0'), second = bytes.find('\0', nul + 1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || second == std::string::npos)
    return {"no answer", "no answer", ""};
  return {bytes.substr(0, nul), bytes.substr(nul + 1, second - nul - 1), bytes.substr(second + 1)};
}

// Gives every entry below `data` the group `group`.
void regroup(const fs::path& data, gid_t group) {
  for (fs::recursive_directory_iterator it(data), end; it != end; ++it) ::lchown(it->path().c_str(), -1, group);
}

// A tree as a build made it under umask 002: folders 0775, files 0664.
bool made_under_umask_002(const fs::path& data) {
  write(data / "models" / "en-es" / "model.bin", "weights");
  write(data / "hf" / "models--a--b" / "refs" / "main", "abc");
  bool changed = true;
  for (fs::recursive_directory_iterator it(data), end; it != end; ++it)
    changed = ::chmod(it->path().c_str(), it->is_directory() ? 0775 : 0664) == 0 && changed;
  return changed;
}

// The name of the account or group `id`, as an access list's entry is named.
std::string account_name(uid_t id) {
  const struct passwd* account = ::getpwuid(id);
  return account ? account->pw_name : std::to_string(id);
}
std::string group_name(gid_t id) {
  const struct group* group = ::getgrgid(id);
  return group ? group->gr_name : std::to_string(id);
}

// Lets `who` `id` write the entry at `path` through its access list; false when this machine
// cannot, or cannot follow the advice that takes it away (no setfacl).
bool let_write_mendably(const fs::path& path, support::testing::AccessWho who, std::uint32_t id) {
  return std::system("command -v setfacl >/dev/null") == 0 && support::testing::let_write(path, who, id);
}

// Each row's data folder is the user's own (mode 0700 unless the row changes it); `plant` puts
// what the row is about in it, false when this machine cannot (only root hands over an entry or
// gives it any group, not every account has a group of its own, and not every disk or machine
// keeps access lists). A folder "outside" stands beside it.
struct Row {
  const char* what;
  std::function<bool(const fs::path& data)> plant;
  std::vector<std::string> used;             // besides models and hf, inside the data folder
  std::string why, fix;                      // "" for a folder that passes
  bool shared = false;                       // its entries get a group the user shares with another account
  std::vector<std::string> recordings = {};  // the recordings folders, inside the data folder
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

std::vector<Row> subfolder_rows() {
  using support::testing::AccessWho;
  const gid_t others_group = static_cast<gid_t>(other_account());  // the planting account's (any account may name it)
  const std::string OTHER = " or set DIZAVERUDIZ_OVOD to a folder of your own";
  return {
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
       [](const fs::path& data) {
         const fs::path outside = data.parent_path() / "outside";
         fs::create_directory_symlink(outside, data / "models");
         return give_away(data / "models");
       },
       {},
       "models in it belongs to another account",
       "put D/models out of use (mv D/models D/models.set-aside)" + OTHER},
      {"a voices folder others can write in",
       [](const fs::path& data) {
         support::create_private_folders(data / "models" / "voices" / "uk");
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
         support::create_private_folders(data / "hf" / "models--a--b");
         return ::chmod(data.c_str(), 01777) == 0 && ::chmod((data / "models").c_str(), 0777) == 0 &&
                give_away(data / "hf" / "models--a--b") && give_away(data / "hf");
       },
       {},
       "other accounts can write in it (mode 1777); other accounts can write in models (mode 0777); hf in it belongs "
       "to another account",
       "put D/hf out of use (mv D/hf D/hf.set-aside) and take their access away (chmod go-w D; chmod -R go-w "
       "D/models), or set DIZAVERUDIZ_OVOD to a folder of your own"},
      {"a recordings folder in the data folder that others can write in",
       [](const fs::path& data) {
         support::create_private_folders(data / "calls" / "recordings");
         return ::chmod((data / "calls" / "recordings").c_str(), 0777) == 0;
       },
       {},
       "other accounts can write in calls/recordings (mode 0777)",
       "take their access away (chmod -R go-w D)" + OTHER,
       false,
       {"calls/recordings"}},
      {"another account's folder on the way to the recordings folder",
       [](const fs::path& data) {
         support::create_private_folders(data / "calls" / "2025");
         return give_away(data / "calls" / "2025") && give_away(data / "calls");
       },
       {},
       "calls in it belongs to another account",
       "put D/calls out of use (mv D/calls D/calls.set-aside)" + OTHER,
       false,
       {"calls/2025"}},
      {"a folder on the way to the recordings folder that others can write in",
       [](const fs::path& data) {
         support::create_private_folders(data / "calls" / "2025");
         return ::chmod((data / "calls").c_str(), 0777) == 0;
       },
       {},
       "other accounts can write in calls (mode 0777)",
       "take their access away (chmod -R go-w D)" + OTHER,
       false,
       {"calls/2025"}},
      {"a folder on the way to the recordings folder whose access list lets another account write in it",
       [](const fs::path& data) {
         support::create_private_folders(data / "calls" / "2025");
         return let_write_mendably(data / "calls", AccessWho::user, other_account());
       },
       {},
       "other accounts can write in calls (its access list lets user " + account_name(other_account()) + " write)",
       "take their access away (setfacl -R -b D; chmod -R go-w D)" + OTHER,
       false,
       {"calls/2025"}},
      {"the recordings folder's files, another account's recording and a link among them, which are judged where "
       "they are opened",
       [](const fs::path& data) {
         write(data / "calls" / "call-1.txt", "# the user's own");
         write(data / "calls" / "call-2.txt", "# planted");
         fs::create_symlink(data.parent_path() / "outside", data / "calls" / "call-3.wav");
         return give_away(data / "calls" / "call-2.txt");
       },
       {},
       "",
       "",
       false,
       {"calls"}},
      {"what no program uses: another account's folder beside, an own link out, a recordings folder elsewhere",
       [](const fs::path& data) {
         const fs::path outside = data.parent_path() / "outside";
         support::create_private_folders(data / "other");
         ::chmod(outside.c_str(), 0777);
         fs::create_directory_symlink(outside, data / "hf");
         return give_away(data / "other");
       },
       {"../outside"},
       "",
       ""},
      {"a pair folder whose access list lets another account write in it",
       [](const fs::path& data) {
         write(data / "models" / "en-es" / "model.bin", "weights");
         return let_write_mendably(data / "models" / "en-es", AccessWho::user, other_account());
       },
       {},
       "other accounts can write in models/en-es (its access list lets user " + account_name(other_account()) +
           " write)",
       "take their access away (setfacl -R -b D; chmod -R go-w D)" + OTHER},
      {"a model whose access list lets another account's group write it",
       [others_group](const fs::path& data) {
         write(data / "models" / "speaker.onnx", "weights");
         return let_write_mendably(data / "models" / "speaker.onnx", AccessWho::group, others_group);
       },
       {},
       "other accounts can write models/speaker.onnx (its access list lets group " + group_name(others_group) +
           " write)",
       "take their access away (setfacl -R -b D; chmod -R go-w D)" + OTHER},
      {"a data folder whose access list lets another account write in it, beside another account's model cache",
       [](const fs::path& data) {
         support::create_private_folders(data / "hf" / "models--a--b");
         return let_write_mendably(data, AccessWho::user, other_account()) && give_away(data / "hf" / "models--a--b") &&
                give_away(data / "hf");
       },
       {},
       "other accounts can write in it (its access list lets user " + account_name(other_account()) +
           " write); hf in it belongs to another account",
       "put D/hf out of use (mv D/hf D/hf.set-aside) and take their access away (setfacl -b D; chmod go-w D), or "
       "set DIZAVERUDIZ_OVOD to a folder of your own"},
      {"a tree made under umask 002 in the user's own group",
       [](const fs::path& data) {
         return support::testing::private_by_files(user_group(), user()) && made_under_umask_002(data);
       },
       {},
       "",
       ""},
      {"a tree made under umask 002 in a group another account shares",
       [](const fs::path& data) {
         return support::testing::group_not_private_to_runner() && made_under_umask_002(data);
       },
       {},
       "other accounts can write in models (mode 0775); other accounts can write in hf (mode 0775)",
       "take their access away (chmod -R go-w D)" + OTHER,
       true},
  };
}

class DataFolderSubfolders : public ::testing::TestWithParam<Row> {};

TEST_P(DataFolderSubfolders, SubfoldersInUseThatAreNotTheUsersAloneAreRefusedAndTheAdviceMendsThem) {
  const Row& row = GetParam();
  support::testing::TempDir tree;
  fs::create_directories(tree / "outside");
  const fs::path data = tree / "data";
  fs::create_directory(data);
  ::chmod(data.c_str(), 0700);
  if (!row.plant(data))
    GTEST_SKIP() << "not run here (only root hands an entry to another account or gives it any group; access lists "
                    "need a disk that keeps them and setfacl): "
                 << row.what;
  hand_to_user(data);
  if (row.shared) regroup(data, *support::testing::group_not_private_to_runner());
  std::vector<fs::path> used, recordings;
  for (const std::string& folder : row.used) used.push_back(data / folder);
  for (const std::string& folder : row.recordings) recordings.push_back(data / folder);
  const Seen seen = follow_the_advice(data, used, recordings);
  std::string expected;
  if (!row.why.empty()) {
    expected = "DIZAVERUDIZ_OVOD is \"D\", which is not yours alone (" + row.why +
               "), so files others put there would pass for what it keeps: " + row.fix + ".";
    expected = std::regex_replace(expected, std::regex("\\bD\\b"), data.string());
  }
  EXPECT_EQ(seen.before, expected);
  EXPECT_EQ(seen.after, "");
  EXPECT_EQ(seen.failed, "");  // each step works when taken in the order given
}

INSTANTIATE_TEST_SUITE_P(DataFolderTree, DataFolderSubfolders, ::testing::ValuesIn(subfolder_rows()),
                         support::testing::RowName());

// The rule for groups, as ssh applies it: the user's private group is the primary group of the
// user alone, with no member listed but the user.
TEST(DataFolderTree, OnlyTheUsersPrivateGroupMayWrite) {
  const AccountEntry user{1000, 1000, "ana"};
  const AccountEntry other{1001, 1000, "ben"};
  const struct {
    const char* what;
    GroupEntry group;
    std::vector<AccountEntry> accounts;
    bool is_private;
  } rows[] = {
      {"the user's own group", {1000, {}}, {user}, true},
      {"the user's own group, the user also listed", {1000, {"ana"}}, {user}, true},
      {"the primary group of another account too", {1000, {}}, {user, other}, false},
      {"another account listed", {1000, {"ben"}}, {user}, false},
      {"the user and another account listed", {1000, {"ana", "ben"}}, {user}, false},
      {"a group the user is only listed in", {50, {"ana"}}, {user}, true},
      {"a group no account is in", {100, {}}, {user}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(group_is_private_to(user, row.group, row.accounts), row.is_private);
  }
}

struct BoundRow {
  const char* what;
  std::size_t files;               // own files in "rec"
  bool recordings;                 // "rec" is the recordings folder, else a folder read as it is
  bool deep;                       // an own model folder deeper than the bound
  bool foreign;                    // another account's models folder
  std::vector<std::string> named;  // the data folder's entries the look names, in order
  std::vector<std::string> unfinished;
};

void PrintTo(const BoundRow& row, std::ostream* out) { *out << row.what; }

std::vector<BoundRow> bound_rows() {
  return {
      {"a folder read as it is, up to the bound", MAX_TREE_ENTRIES - 1, false, false, false, {}, {}},
      {"a folder read as it is, past the bound", MAX_TREE_ENTRIES, false, false, false, {"rec"}, {"rec"}},
      {"a folder read as it is, past the bound, beside another account's models",
       MAX_TREE_ENTRIES,
       false,
       false,
       true,
       {"rec", "models"},
       {"rec"}},
      {"recordings past the bound", MAX_TREE_ENTRIES, true, false, false, {}, {}},
      {"recordings past the bound beside another account's models",
       MAX_TREE_ENTRIES,
       true,
       false,
       true,
       {"models"},
       {}},
      {"models deeper than the bound", 0, false, true, false, {"models"}, {"models"}},
  };
}

// Each folder in use is looked through within a bound of its own: a large model cache never
// leaves the models unchecked, and a folder that a bound stopped is named. A recordings folder is
// looked at by its folders alone, so what it holds never meets a bound.
class DataFolderBounds : public ::testing::TestWithParam<BoundRow> {};

TEST_P(DataFolderBounds, EachFolderIsLookedThroughWithinItsOwnBound) {
  const BoundRow& row = GetParam();
  support::testing::TempDir tree;
  const fs::path data = tree / "data";
  support::create_private_folders(data / "rec");
  for (std::size_t i = 0; i < row.files; ++i) write(data / "rec" / ("call-" + std::to_string(i) + ".txt"), "line");
  fs::path deep = data / "models";
  for (int level = 2; level <= MAX_TREE_DEPTH; ++level) deep /= std::to_string(level);
  write(row.deep ? deep / "model.bin" : data / "models" / "model.bin", "weights");
  if (row.foreign && !give_away(data / "models"))
    GTEST_SKIP() << "not run here: only root hands an entry to another account";
  std::vector<fs::path> used{data / "models", data / "hf"}, recordings;
  (row.recordings ? recordings : used).insert((row.recordings ? recordings : used).begin(), data / "rec");
  std::vector<std::string> named, unfinished;
  for (const NotAlone& found : not_alone_in(data, used, recordings)) {
    named.push_back(found.entry.filename().string());
    if (found.unfinished) unfinished.push_back(found.entry.filename().string());
    EXPECT_EQ(found.foreign.has_value(), row.foreign && found.entry.filename() == "models");
  }
  EXPECT_EQ(named, row.named);
  EXPECT_EQ(unfinished, row.unfinished);
}

INSTANTIATE_TEST_SUITE_P(DataFolderTree, DataFolderBounds, ::testing::ValuesIn(bound_rows()),
                         support::testing::RowName());

struct SaidApartRow {
  const char* what;
  std::function<bool(const fs::path& data)> make;
  std::string said;  // D for the data folder
};

void PrintTo(const SaidApartRow& row, std::ostream* out) { *out << row.what; }

std::vector<SaidApartRow> said_apart_rows() {
  return {
      {"a model cache past the bound",
       [](const fs::path& data) {
         for (std::size_t i = 0; i < MAX_TREE_ENTRIES; ++i) write(data / "hf" / std::to_string(i), "");
         return true;
       },
       "DIZAVERUDIZ_OVOD is \"D\", whose hf holds more than a start looks through (10000 entries, 8 levels), so not "
       "all it holds was looked at, and nothing there is used: move some of what D/hf holds elsewhere, or set "
       "DIZAVERUDIZ_OVOD to a folder of your own."},
      {"the user's own models, 9 levels deep",
       [](const fs::path& data) {
         fs::path deep = data / "models";
         for (int level = 2; level <= MAX_TREE_DEPTH + 1; ++level) deep /= std::to_string(level);
         write(deep / "model.bin", "weights");
         return true;
       },
       "DIZAVERUDIZ_OVOD is \"D\", whose models holds more than a start looks through (10000 entries, 8 levels), so "
       "not all it holds was looked at, and nothing there is used: move some of what D/models holds elsewhere, or "
       "set DIZAVERUDIZ_OVOD to a folder of your own."},
      {"a model cache past the bound beside another account's models",
       [](const fs::path& data) {
         for (std::size_t i = 0; i < MAX_TREE_ENTRIES; ++i) write(data / "hf" / std::to_string(i), "");
         write(data / "models" / "model.bin", "weights");
         return give_away(data / "models");
       },
       "DIZAVERUDIZ_OVOD is \"D\", which is not yours alone (models in it belongs to another account), so files "
       "others put there would pass for what it keeps: put D/models out of use (mv D/models D/models.set-aside) or "
       "set DIZAVERUDIZ_OVOD to a folder of your own. DIZAVERUDIZ_OVOD is \"D\", whose hf holds more than a start "
       "looks through (10000 entries, 8 levels), so not all it holds was looked at, and nothing there is used: move "
       "some of what D/hf holds elsewhere, or set DIZAVERUDIZ_OVOD to a folder of your own."},
      {"the user's own recordings past the bound",
       [](const fs::path& data) {
         for (std::size_t i = 0; i < MAX_TREE_ENTRIES; ++i) write(data / "rec" / std::to_string(i), "");
         return true;
       },
       ""},
  };
}

// A folder a bound stopped is refused in a sentence of its own that says what it is, that it was
// not all looked at and what to do, and never in the one about what is another account's or open
// to others; the user's own recordings, however many, are no such folder.
class DataFolderSaidApart : public ::testing::TestWithParam<SaidApartRow> {};

TEST_P(DataFolderSaidApart, AFolderTooLargeToLookThroughIsSaidApart) {
  const SaidApartRow& row = GetParam();
  support::testing::TempDir tree;
  const fs::path data = tree / "data";
  support::create_private_folders(data);
  if (!row.make(data)) GTEST_SKIP() << "not run here: only root hands an entry to another account";
  EXPECT_EQ(shared_data_dir_refusal(data, DataFolderFrom::variable, KEEPS, {}, {data / "rec"}),
            std::regex_replace(row.said, std::regex("\\bD\\b"), data.string()));
}

INSTANTIATE_TEST_SUITE_P(DataFolderTree, DataFolderSaidApart, ::testing::ValuesIn(said_apart_rows()),
                         support::testing::RowName());

struct ProgramModelsRow {
  const char* what;
  std::function<bool(const fs::path& here)> make;  // false: this machine cannot
  std::string data_value;                          // D for the data folder, P for the program's
  std::string said;
};

void PrintTo(const ProgramModelsRow& row, std::ostream* out) { *out << row.what; }

std::vector<ProgramModelsRow> program_models_rows() {
  const std::string MODELS =
      "models the data folder lacks are read from the program's folder P, which is not yours "
      "alone (";
  const std::string PASS = "), so files others put there would pass for models that come with the program: ";
  const std::string AGAIN = "install Sprevo again in a folder of your own.";
  return {
      {"an open models folder with an open pair",
       [](const fs::path& here) {
         write(here / "models" / "es-en" / "model.bin", "weights");
         return ::chmod((here / "models").c_str(), 0777) == 0 &&
                ::chmod((here / "models" / "es-en" / "model.bin").c_str(), 0666) == 0;
       },
       "D",
       MODELS + "other accounts can write in models (mode 0777)" + PASS +
           "take their access away (chmod -R go-w P) or " + AGAIN},
      {"another account's pair",
       [](const fs::path& here) {
         write(here / "models" / "es-en" / "model.bin", "weights");
         return give_away(here / "models" / "es-en");
       },
       "D",
       MODELS + "models/es-en in it belongs to another account" + PASS +
           "put P/models out of use (mv P/models P/models.set-aside) or " + AGAIN},
      {"a program folder others can write in, with no models yet",
       [](const fs::path& here) { return ::chmod(here.c_str(), 0777) == 0; }, "D",
       MODELS + "other accounts can write in it (mode 0777)" + PASS + "take their access away (chmod -R go-w P) or " +
           AGAIN},
      {"a pair folder whose access list lets another account write in it",
       [](const fs::path& here) {
         write(here / "models" / "es-en" / "model.bin", "weights");
         return support::testing::let_write(here / "models" / "es-en", support::testing::AccessWho::user,
                                            other_account());
       },
       "D",
       MODELS + "other accounts can write in models/es-en (its access list lets user " + account_name(other_account()) +
           " write)" + PASS + "take their access away (setfacl -R -b P; chmod -R go-w P) or " + AGAIN},
      {"the user's own private models",
       [](const fs::path& here) {
         write(here / "models" / "es-en" / "model.bin", "weights");
         return true;
       },
       "D", ""},
      {"an open models folder that is the data folder's own",
       [](const fs::path& here) {
         support::create_private_folders(here / "models");
         return ::chmod((here / "models").c_str(), 0777) == 0;
       },
       "P", ""},
      {"an open models folder with the data folder unset",
       [](const fs::path& here) {
         support::create_private_folders(here / "models");
         return ::chmod((here / "models").c_str(), 0777) == 0;
       },
       "", ""},
  };
}

// The models beside the program, read when the data folder lacks one, are looked through as the
// data folder's are while the data folder is another folder: what another account put there, or
// what others can write (by its mode or by an access list), is refused, with the program's folder
// itself; a folder the data folder's own check looks through, or one holding only the user's
// private files, is not.
class ProgramModels : public ::testing::TestWithParam<ProgramModelsRow> {};

TEST_P(ProgramModels, TheModelsBesideTheProgramAreLookedThroughWhileTheDataFolderIsElsewhere) {
  const ProgramModelsRow& row = GetParam();
  support::testing::TempDir tree;
  const fs::path data = tree / "data", here = tree / "program";
  support::create_private_folders(data);
  support::create_private_folders(here);
  if (!row.make(here))
    GTEST_SKIP() << "not run here (only root hands an entry to another account; access lists need a disk that "
                    "keeps them): "
                 << row.what;
  const auto as_named = [&](const std::string& text) {
    return std::regex_replace(std::regex_replace(text, std::regex("\\bD\\b"), data.string()), std::regex("\\bP\\b"),
                              here.string());
  };
  EXPECT_EQ(program_models_refusal(here, as_named(row.data_value)), as_named(row.said));
}

INSTANTIATE_TEST_SUITE_P(DataFolderTree, ProgramModels, ::testing::ValuesIn(program_models_rows()),
                         support::testing::RowName());

}  // namespace
}  // namespace platforms
