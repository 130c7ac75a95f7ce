#include "support/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/testing/planted.h"
#include "support/testing/row_name.h"
#include "support/testing/temp_dir.h"

namespace support {
namespace {
namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class FileHandleTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

TEST_F(FileHandleTest, EachWayOfOpeningFindsOrRefusesTheFileAsItSays) {
  write_text(dir / "there", "abc");
  fs::create_symlink(dir / "there", dir / "link");
  struct Case {
    const char* name;
    OpenAs how;
    std::errc refused;  // std::errc{} when it opens
  };
  const Case cases[] = {
      {"there", OpenAs::read, std::errc{}},
      {"there", OpenAs::read_write, std::errc{}},
      {"there", OpenAs::append, std::errc{}},
      {"there", OpenAs::create_new, std::errc::file_exists},
      {"missing", OpenAs::read, std::errc::no_such_file_or_directory},
      {"missing", OpenAs::append, std::errc::no_such_file_or_directory},
      {"made", OpenAs::append_or_create, std::errc{}},
      {"there", OpenAs::append_or_create, std::errc{}},
      {"link", OpenAs::append_or_create, std::errc::too_many_symbolic_link_levels},
      {"fresh", OpenAs::create_new, std::errc{}},
      {"link", OpenAs::read, std::errc::too_many_symbolic_link_levels},
      {"link", OpenAs::append, std::errc::too_many_symbolic_link_levels},
      {"link", OpenAs::create_new, std::errc::file_exists},
  };
  for (const Case& c : cases) {
    std::error_code error;
    FileHandle file = FileHandle::open(dir / c.name, c.how, error);
    const bool opens = c.refused == std::errc{};
    EXPECT_TRUE(opens ? !error : error == c.refused)
        << c.name << " " << static_cast<int>(c.how) << ": " << error.message();
    EXPECT_EQ(static_cast<bool>(file), c.refused == std::errc{}) << c.name;
  }
  EXPECT_EQ(read_file(dir / "there"), "abc");
}

TEST_F(FileHandleTest, WritesInPlaceAtTheEndAndReadsBackWithStatus) {
  std::error_code error;
  FileHandle created = FileHandle::open(dir / "f", OpenAs::create_new, error);
  ASSERT_FALSE(error);
  EXPECT_FALSE(created.write_all("hello world"));
  EXPECT_FALSE(created.write_at("W", 6));
  EXPECT_FALSE(created.sync_data());
  EXPECT_FALSE(created.close());

  FileHandle appended = FileHandle::open(dir / "f", OpenAs::append, error);
  EXPECT_FALSE(appended.write_all("!"));
  EXPECT_FALSE(appended.sync());
  EXPECT_FALSE(appended.close());
  EXPECT_EQ(read_file(dir / "f"), "hello World!");

  FileHandle edited = FileHandle::open(dir / "f", OpenAs::read_write, error);
  EXPECT_FALSE(edited.truncate(5));
  FileStatus status;
  EXPECT_FALSE(edited.status(status));
  EXPECT_TRUE(status.regular);
  EXPECT_EQ(status.size, 5u);
  char bytes[16] = {};
  std::size_t got = 0;
  EXPECT_FALSE(edited.read_at(bytes, sizeof bytes, 1, got));
  EXPECT_EQ(std::string(bytes, got), "ello");
  EXPECT_FALSE(edited.read(bytes, 2, got));
  EXPECT_EQ(std::string(bytes, got), "he");
}

TEST_F(FileHandleTest, StatusOfANameDescribesALinkWithoutFollowingIt) {
  write_text(dir / "file", "12345");
  fs::create_symlink(dir / "file", dir / "link");
  const auto file = status_no_follow(dir / "file");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->regular);
  EXPECT_EQ(file->size, 5u);
  EXPECT_GT(file->modified, 1e9);
  const auto link = status_no_follow(dir / "link");
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->regular);
  EXPECT_FALSE(status_no_follow(dir / "missing"));
}

// What stands at a name, put there by `put` (false: this machine cannot), beside the user's own
// file `outside`; one test case each.
using Put = std::function<bool(const fs::path& name, const fs::path& outside)>;

struct AtTheSettingsName {
  std::string what;
  Put put;
  std::string refused;  // "" when it opens
};

void PrintTo(const AtTheSettingsName& row, std::ostream* out) { *out << row.what; }

std::vector<AtTheSettingsName> at_the_settings_name() {
  std::vector<AtTheSettingsName> cases = {
      {"an own file", [](const fs::path& name, const fs::path& outside) { return fs::copy_file(outside, name); }, ""},
      {"a dangling link",
       [](const fs::path& name, const fs::path&) {
         return testing::plant(testing::Planted::link, name, name.parent_path() / "nowhere");
       },
       "it is a symbolic link"},
      {"a folder", [](const fs::path& name, const fs::path&) { return fs::create_directory(name); },
       "it is not a plain file"},
  };
  for (testing::Planted kind : testing::ALL_PLANTED)
    cases.push_back(
        {testing::planted_name(kind),
         [kind](const fs::path& name, const fs::path& outside) { return testing::plant(kind, name, outside); },
         testing::refusal_of(kind)});
  return cases;
}

// Only this account's own plain file is opened: whatever else stands at the name is refused at
// once, with the reason, and what a link leads to is never touched.
class OpeningOwnFile : public FileHandleTest, public ::testing::WithParamInterface<AtTheSettingsName> {};

TEST_P(OpeningOwnFile, OpeningAnOwnFileRefusesWhatIsNotThisAccountsPlainFile) {
  const AtTheSettingsName& c = GetParam();
  const fs::path name = dir / "settings.json", outside = dir / "outside";
  write_text(outside, "mine");
  if (!c.put(name, outside)) GTEST_SKIP() << testing::NOT_PLANTED << " " << c.what;
  for (OpenAs how : {OpenAs::read, OpenAs::append_or_create}) {
    std::error_code error;
    std::string refused;
    FileHandle file = FileHandle::open_own(name, how, error, refused);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(static_cast<bool>(file), c.refused.empty());
    if (!c.refused.empty()) {
      EXPECT_EQ(error, std::errc::permission_denied);
    }
    const OwnFile read = read_own_file(name, 1 << 20);
    EXPECT_EQ(read.refused, c.refused);
    EXPECT_EQ(read.bytes.has_value(), c.refused.empty());
  }
  EXPECT_EQ(read_file(outside), "mine");
}

INSTANTIATE_TEST_SUITE_P(FileHandleTest, OpeningOwnFile, ::testing::ValuesIn(at_the_settings_name()),
                         testing::RowName());

// An own file that cannot be read whole says why: nothing there, or more than the limit.
TEST_F(FileHandleTest, ReadingAnOwnFileSaysWhyItWasNotRead) {
  const fs::path name = dir / "settings.json";
  EXPECT_EQ(read_own_file(name, 10).error, std::errc::no_such_file_or_directory);
  write_text(name, "0123456789a");
  EXPECT_EQ(read_own_file(name, 10).error, std::errc::file_too_large);
  EXPECT_EQ(read_own_file(name, 11).bytes, "0123456789a");
}

struct AtTheModelName {
  std::string what;
  Put put;
  std::string own_stands;  // what this_account finds there: "" when it opens
  std::string any_stands;  // what any_account finds there
};

void PrintTo(const AtTheModelName& row, std::ostream* out) { *out << row.what; }

std::vector<AtTheModelName> at_the_model_name() {
  std::vector<AtTheModelName> cases = {
      {"an own file", [](const fs::path& name, const fs::path& outside) { return fs::copy_file(outside, name); }, "",
       ""},
      {"a folder", [](const fs::path& name, const fs::path&) { return fs::create_directory(name); }, "a folder",
       "a folder"},
  };
  for (testing::Planted kind : testing::PLANTED_FOR_READERS) {
    const bool other = kind == testing::Planted::other_account;
    cases.push_back(
        {testing::planted_name(kind),
         [kind](const fs::path& name, const fs::path& outside) { return testing::plant(kind, name, outside); },
         testing::what_stands(kind), other ? "" : testing::what_stands(kind)});
  }
  return cases;
}

// A file that is only read, such as a model, is opened without waiting when it is a plain file
// of the account asked for; whatever else stands at the name is named in words for a message,
// and nothing is opened for longer than a look.
class OpeningToRead : public FileHandleTest, public ::testing::WithParamInterface<AtTheModelName> {};

TEST_P(OpeningToRead, OpeningToReadNamesWhatStandsWhereAPlainFileShould) {
  const AtTheModelName& c = GetParam();
  const fs::path name = dir / "model.bin", outside = dir / "outside";
  write_text(outside, "weights");
  if (!c.put(name, outside)) GTEST_SKIP() << testing::NOT_PLANTED << " " << c.what;
  EXPECT_EQ(own_file_at(name), c.own_stands.empty());
  for (const auto& [owner, expected] :
       {std::pair{Owner::this_account, c.own_stands}, std::pair{Owner::any_account, c.any_stands}}) {
    std::error_code error;
    std::string stands = "stale";
    FileHandle file = open_to_read(name, owner, error, stands);
    EXPECT_EQ(stands, expected);
    EXPECT_EQ(static_cast<bool>(file), expected.empty());
    if (!expected.empty()) {
      EXPECT_EQ(error, std::errc::permission_denied);
    } else {
      std::string bytes;
      EXPECT_FALSE(file.read_all(bytes, 100));
      EXPECT_EQ(bytes, "weights");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileHandleTest, OpeningToRead, ::testing::ValuesIn(at_the_model_name()), testing::RowName());

// Where nothing stands, nothing is opened and nothing is named.
TEST_F(FileHandleTest, OpeningToReadAMissingNameSaysItIsMissing) {
  const fs::path name = dir / "model.bin";
  std::error_code error;
  std::string stands;
  EXPECT_FALSE(own_file_at(name));
  EXPECT_FALSE(open_to_read(name, Owner::this_account, error, stands));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(stands, "");
}

// What a library that opens a file by name reads at `name`, opened without waiting so that a
// pipe there fails the test rather than holding it.
std::string read_by_name(const fs::path& name) {
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return "not opened: " + std::string(std::strerror(errno));
  std::string bytes;
  char block[64];
  for (ssize_t n; (n = ::read(fd.get(), block, sizeof block)) > 0;) bytes.append(block, static_cast<size_t>(n));
  return bytes;
}

// What is put at a model's name once its file has been opened and checked (false: this machine
// cannot); one test case each.
struct AfterTheCheck {
  std::string what;
  std::function<bool(const fs::path& name, const fs::path& planted)> put;
};

void PrintTo(const AfterTheCheck& row, std::ostream* out) { *out << row.what; }

std::vector<AfterTheCheck> after_the_check() {
  std::vector<AfterTheCheck> cases = {
      {"nothing", [](const fs::path&, const fs::path&) { return true; }},
      {"no file (removed)", [](const fs::path& name, const fs::path&) { return fs::remove(name); }},
      {"another file moved there",
       [](const fs::path& name, const fs::path& planted) { return !std::rename(planted.c_str(), name.c_str()); }},
  };
  for (testing::Planted kind : testing::PLANTED_FOR_READERS) {
    cases.push_back({testing::planted_name(kind), [kind](const fs::path& name, const fs::path& planted) {
                       return fs::remove(name) && testing::plant(kind, name, planted);
                     }});
  }
  return cases;
}

// A checked file handed on to a library, by a name that reopens it or mapped, is the file that
// was opened and checked, whatever has been put at its name since.
class HandedOn : public FileHandleTest, public ::testing::WithParamInterface<AfterTheCheck> {};

TEST_P(HandedOn, AnOpenFileHandedOnByNameOrMappedIsTheFileThatWasChecked) {
  const AfterTheCheck& c = GetParam();
  const fs::path name = dir / "model.bin", planted = dir / "planted";
  write_text(name, "checked weights");
  write_text(planted, "planted weights");
  std::error_code error;
  std::string stands;
  FileHandle file = open_to_read(name, Owner::any_account, error, stands);
  ASSERT_TRUE(file) << error.message();
  if (!c.put(name, planted)) GTEST_SKIP() << testing::NOT_PLANTED << " " << c.what;
  const fs::path again = file.reopen_name(error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_NE(again, name);
  EXPECT_EQ(read_by_name(again), "checked weights");
  const MappedFile mapped = MappedFile::map(file, error);
  EXPECT_FALSE(error) << error.message();
  file.close();  // the mapping outlives the handle
  EXPECT_EQ(std::string(mapped.data(), mapped.size()), "checked weights");
}

INSTANTIATE_TEST_SUITE_P(FileHandleTest, HandedOn, ::testing::ValuesIn(after_the_check()), testing::RowName());

// An empty file maps to no bytes, without an error.
TEST_F(FileHandleTest, AnEmptyFileMapsToNoBytes) {
  const fs::path name = dir / "model.bin";
  write_text(name, "");
  std::error_code error;
  std::string stands;
  const FileHandle empty = open_to_read(name, Owner::any_account, error, stands);
  ASSERT_TRUE(empty) << error.message();
  const MappedFile none = MappedFile::map(empty, error);
  EXPECT_FALSE(error);
  EXPECT_EQ(none.size(), 0u);
}

// A lock is the handle's alone until it closes: a second handle on the same file, as another
// process's would be, is told the lock is held instead of waiting for it.
TEST_F(FileHandleTest, AnExclusiveLockIsHeldUntilTheHandleCloses) {
  std::error_code error;
  std::string refused;
  FileHandle first = FileHandle::open_own(dir / "marker", OpenAs::append_or_create, error, refused);
  ASSERT_TRUE(first) << error.message();
  EXPECT_EQ(fs::status(dir / "marker").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(first.lock_exclusive());
  FileHandle second = FileHandle::open_own(dir / "marker", OpenAs::append_or_create, error, refused);
  ASSERT_TRUE(second) << error.message();
  EXPECT_EQ(second.lock_exclusive(), std::errc::operation_would_block);
  first.close();
  EXPECT_FALSE(second.lock_exclusive());
}

// A file read with make_private loses what group and others could do with it; without, it keeps its mode.
TEST_F(FileHandleTest, AReadOwnFileIsMadePrivateWhenAsked) {
  write_text(dir / "f", "x");
  fs::permissions(dir / "f",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(read_own_file(dir / "f", 10).bytes, "x");
  EXPECT_EQ(fs::status(dir / "f").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(read_own_file(dir / "f", 10, /*make_private=*/true).bytes, "x");
  EXPECT_EQ(fs::status(dir / "f").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Made private by its name alone: also a file its owner may not read.
TEST_F(FileHandleTest, AnOwnFileIsMadePrivateByItsNameWithoutBeingOpened) {
  const struct {
    const char* name;
    mode_t before, after;
  } own[] = {{"readable by all", 0644, 0600}, {"unreadable to its owner", 0044, 0000}, {"private already", 0400, 0400}};
  for (const auto& c : own) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    write_text(file, "x");
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    std::string refused = "stale";
    EXPECT_FALSE(make_own_file_private(file, refused));
    EXPECT_EQ(refused, "");
    EXPECT_EQ(status_no_follow(file)->mode, c.after);
  }
  std::string refused;
  EXPECT_EQ(make_own_file_private(dir / "gone", refused), std::errc::no_such_file_or_directory);
  fs::create_directory(dir / "folder");
  EXPECT_EQ(make_own_file_private(dir / "folder", refused), std::errc::permission_denied);
  EXPECT_EQ(refused, "it is not a plain file");
}

// Never what a link, a pipe or another account's file at the name would give.
class MadePrivate : public FileHandleTest, public ::testing::WithParamInterface<testing::Planted> {};

TEST_P(MadePrivate, WhatIsNotAnOwnFileIsNeverMadePrivate) {
  const testing::Planted kind = GetParam();
  const fs::path at = dir / "planted", target = dir / "target";
  write_text(target, "t");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  if (!testing::plant(kind, at, target)) GTEST_SKIP() << testing::NOT_PLANTED << " " << testing::planted_name(kind);
  ::chmod(at.c_str(), 0644);  // the pipe's and the other account's own mode (a link's target is left)
  std::string refused;
  EXPECT_EQ(make_own_file_private(at, refused), std::errc::permission_denied);
  EXPECT_EQ(refused, testing::refusal_of(kind));
  EXPECT_EQ(status_no_follow(target)->mode, 0644u);
  if (kind != testing::Planted::link) {
    EXPECT_EQ(status_no_follow(at)->mode, 0644u);
  }
}

INSTANTIATE_TEST_SUITE_P(FileHandleTest, MadePrivate, ::testing::ValuesIn(testing::ALL_PLANTED),
                         testing::PlantedName());

TEST_F(FileHandleTest, MovesReplaceOrRefuseAnExistingName) {
  write_text(dir / "a", "A");
  write_text(dir / "b", "B");
  write_text(dir / "c", "C");
  EXPECT_EQ(rename_no_replace(dir / "a", dir / "b"), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "b"), "B");
  EXPECT_FALSE(rename_no_replace(dir / "a", dir / "new"));
  EXPECT_EQ(read_file(dir / "new"), "A");
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_FALSE(rename_file(dir / "c", dir / "b"));
  EXPECT_EQ(read_file(dir / "b"), "C");
  EXPECT_EQ(rename_file(dir / "gone", dir / "b"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace support
