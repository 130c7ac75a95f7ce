// Which libraries may be loaded as code: names the launcher counts as libraries, and the rule's
// rows that the module loader's own tests do not reach (its rows: inference/common/tests).
#include "platforms/libraries.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "support/testing/access_list.h"
#include "support/testing/accounts.h"
#include "support/testing/planted.h"
#include "support/testing/temp_dir.h"

namespace platforms {
namespace {

namespace fs = std::filesystem;
using support::testing::AccessWho;
using support::testing::other_account;

// What an access list's entry for the planting account says of it: "its access list lets user ben write".
std::string list_lets_other() {
  const struct passwd* account = ::getpwuid(other_account());
  return "its access list lets user " + (account ? std::string(account->pw_name) : std::to_string(other_account())) +
         " write";
}

TEST(LibraryFileName, SharedLibrariesOfEachSystemAndNothingElse) {
  for (const char* name :
       {"libggml-cpu-haswell.so", "libwhisper.so.1", "libwhisper.so.1.9.1", "libggml.dylib", "onnxruntime.dll"})
    EXPECT_TRUE(library_file_name(name)) << name;
  for (const char* name : {"rirazozadez", "index.html", ".so", "libggml.so.old", "libx.so.1a", "notes.so.txt"})
    EXPECT_FALSE(library_file_name(name)) << name;
}

struct Row {
  const char* name;
  // Puts a library at `file` in `folder`; false when this machine cannot (not root).
  std::function<bool(const fs::path& folder, const fs::path& file)> make;
  std::string why, mend;  // both "" when the library may be loaded
};

// A row is named by its name in test listings.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

bool write_library(const fs::path& file) {
  std::ofstream(file) << "a library";
  return ::chmod(file.c_str(), 0755) == 0;
}

const Row ROWS[] = {
    {"TheUsersOwn", [](const fs::path&, const fs::path& file) { return write_library(file); }, "", ""},
    {"InAnotherAccountsFolder",
     [](const fs::path& folder, const fs::path& file) {
       return write_library(file) && support::testing::give_away(folder);
     },
     "{F} belongs to another account", ""},
    {"GroupWritableInASharedGroup",
     [](const fs::path&, const fs::path& file) {
       const auto shared = support::testing::group_not_private_to_runner();
       return shared && write_library(file) && ::chown(file.c_str(), -1, *shared) == 0 &&
              ::chmod(file.c_str(), 0775) == 0;
     },
     "other accounts can write it (mode 0775)", "take their access away (chmod go-w {F}/libx.so)"},
    {"InAFolderOthersCanWriteReachedThroughALink",
     [](const fs::path& folder, const fs::path& file) {
       const fs::path open = folder.parent_path() / "open";
       fs::create_directory(open);
       fs::remove(folder);
       fs::create_directory_symlink(open, folder);
       return write_library(file) && ::chmod(open.c_str(), 0777) == 0;
     },
     "other accounts can write in {O} (mode 0777)", "take their access away (chmod go-w {O})"},
    {"WritableByAnotherAccountThroughItsAccessList",
     [](const fs::path&, const fs::path& file) {
       return write_library(file) && support::testing::let_write(file, AccessWho::user, other_account());
     },
     "other accounts can write it (" + list_lets_other() + ")",
     "take their access away (setfacl -b {F}/libx.so; chmod go-w {F}/libx.so)"},
    {"InAFolderWhoseAccessListLetsAnotherAccountWriteInIt",
     [](const fs::path& folder, const fs::path& file) {
       return write_library(file) && support::testing::let_write(folder, AccessWho::user, other_account());
     },
     "other accounts can write in {F} (" + list_lets_other() + ")",
     "take their access away (setfacl -b {F}; chmod go-w {F})"},
};

class LibraryRefusalTest : public ::testing::TestWithParam<Row> {};

TEST_P(LibraryRefusalTest, APlainFileOfTheUsersOrRootsAloneInSuchAFolder) {
  const Row& row = GetParam();
  support::testing::TempDir dir;
  const fs::path folder = dir / "app", file = folder / "libx.so";
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  if (!row.make(folder, file)) GTEST_SKIP() << support::testing::NOT_PLANTED << " " << row.name;
  GroupJudge judge;
  const std::optional<LibraryRefusal> refused = library_refusal(file, judge);
  if (row.why.empty()) {
    EXPECT_FALSE(refused) << refused->why;
    return;
  }
  ASSERT_TRUE(refused);
  // The folder marks: {F} the library's folder, {O} the open folder its link leads to.
  const auto filled = [&](std::string text) {
    for (const auto& [mark, path] : {std::pair{"{F}", folder}, {"{O}", dir / "open"}})
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, 3, path.string());
    return text;
  };
  EXPECT_EQ(refused->why, filled(row.why));
  EXPECT_EQ(refused->mend, filled(row.mend));
}

INSTANTIATE_TEST_SUITE_P(Rows, LibraryRefusalTest, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

// Root's own libraries in root's folders, which every program of the system loads, pass.
TEST(LibraryRefusal, RootsLibraryInRootsFolderMayBeLoaded) {
  const fs::path libc = "/usr/lib/x86_64-linux-gnu/libc.so.6";
  const auto status = support::status_no_follow(libc);
  if (!status || !status->regular || status->owner != 0) GTEST_SKIP() << "no plain libc of root's at " << libc;
  GroupJudge judge;
  const auto refused = library_refusal(libc, judge);
  EXPECT_FALSE(refused) << refused->why;
}

// A folder the loader searches first for every library the program needs: each folder from the
// top down to it and all in it must pass the rule, what a link leads to as well.
struct FolderRow {
  const char* name;
  // Changes the tree of `top` with the library folder `lib`; false when this machine cannot (not root).
  std::function<bool(const fs::path& top, const fs::path& lib)> make;
  std::string why;  // "{T}" stands for the top folder; "" when the folder may be searched
};

void PrintTo(const FolderRow& row, std::ostream* out) { *out << row.name; }

const FolderRow FOLDER_ROWS[] = {
    {"TheUsersOwnLibraries", [](const fs::path&, const fs::path&) { return true; }, ""},
    {"ALibraryWritableByAll",
     [](const fs::path&, const fs::path& lib) { return ::chmod((lib / "libcudart.so.12").c_str(), 0666) == 0; },
     "other accounts can write {T}/cu/lib/libcudart.so.12 (mode 0666)"},
    {"ALibraryWhoseAccessListLetsAnotherAccountWriteIt",
     [](const fs::path&, const fs::path& lib) {
       return support::testing::let_write(lib / "libcudart.so.12", AccessWho::user, other_account());
     },
     "other accounts can write {T}/cu/lib/libcudart.so.12 (" + list_lets_other() + ")"},
    {"AFolderAboveItOpenToAll",
     [](const fs::path& top, const fs::path&) { return ::chmod((top / "cu").c_str(), 0777) == 0; },
     "other accounts can write in {T}/cu (mode 0777)"},
    {"AnotherAccountsLibraryInAFolderTheLoaderLooksInBelowIt",
     [](const fs::path&, const fs::path& lib) {
       fs::create_directories(lib / "glibc-hwcaps" / "x86-64-v3");
       return support::testing::plant(support::testing::Planted::other_account,
                                      lib / "glibc-hwcaps" / "x86-64-v3" / "libc.so.6", lib / "libcudart.so.12");
     },
     "{T}/cu/lib/glibc-hwcaps/x86-64-v3/libc.so.6 belongs to another account"},
    {"TheUsersOwnLinkToALibraryOthersCanWrite",
     [](const fs::path& top, const fs::path& lib) {
       std::ofstream(top / "open.so") << "a library";
       fs::create_symlink(top / "open.so", lib / "libcublas.so.12");
       return ::chmod((top / "open.so").c_str(), 0666) == 0;
     },
     "other accounts can write {T}/cu/lib/libcublas.so.12 (mode 0666)"},
};

class LibraryFolderRefusalTest : public ::testing::TestWithParam<FolderRow> {};

TEST_P(LibraryFolderRefusalTest, EverythingTheLoaderCouldTakeFromTheFolderIsJudged) {
  const FolderRow& row = GetParam();
  support::testing::TempDir dir;
  const fs::path top = dir / "nvidia", lib = top / "cu" / "lib";
  fs::create_directories(lib);
  std::ofstream(lib / "libcudart.so.12") << "a library";
  for (const fs::path& folder : {top, top / "cu", lib}) ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  if (!row.make(top, lib)) GTEST_SKIP() << support::testing::NOT_PLANTED << " " << row.name;
  GroupJudge judge;
  const std::optional<LibraryRefusal> refused = library_folder_refusal(lib, top, judge);
  std::string why = row.why;
  for (auto at = why.find("{T}"); at != std::string::npos; at = why.find("{T}")) why.replace(at, 3, top.string());
  EXPECT_EQ(refused ? refused->why : "", why);
}

INSTANTIATE_TEST_SUITE_P(Rows, LibraryFolderRefusalTest, ::testing::ValuesIn(FOLDER_ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platforms
