/*
 * Tests the phone link's pairing code helpers. It checks three things: that fresh codes from
 * new_pairing_code are well formed and never repeat, how parse_link_file turns saved text into an
 * on flag and an optional token, and that write_link_file and read_link_file keep that file as one
 * JSON line readable only by its owner.
 */
#include "pairwave/pairing_code.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "support/files.h"
#include "support/testing/temp_dir.h"

namespace pairwave {
namespace {

// Two hundred draws must each be 22 characters and pass usable_code, and the set ends at 200
// entries only if no code repeats.
TEST(PairingCode, TwentyTwoUrlSafeCharactersEachTimeNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string code = new_pairing_code();
    EXPECT_EQ(code.size(), 22u);
    EXPECT_TRUE(usable_code(code)) << code;
    seen.insert(code);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(PairingCode, SavedFileTable) {
  const std::string code25 = "abcdefghijklmnopqrstuvwxy";
  struct Case {
    std::string text;
    bool on;
    std::optional<std::string> token;
  };
  // The rows accept 1 and [0] as on and an empty string as off, and keep the token only for the
  // 25-letter string. They refuse one of 19 characters, a number, one with a slash and one of 101
  // characters. A non-object, broken JSON, invalid bytes and an empty text all read as off with no
  // token.
  const Case cases[] = {
      {R"({"on": true, "token": ")" + code25 + R"("})", true, code25},
      {R"({"on": 1, "token": "abcdefghijklmnopqrs"})", true, std::nullopt},  // 19 characters
      {R"({"on": "", "token": 12345678901234567890123})", false, std::nullopt},
      {R"({"on": [0], "token": "abc/defghijklmnopqrstuvwxyz"})", true, std::nullopt},
      {R"({"token": ")" + std::string(101, 'a') + R"("})", false, std::nullopt},
      {R"(["on", true])", false, std::nullopt},
      {R"({"on": true, )", false, std::nullopt},
      {"\xff\xfe", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const LinkFile got = parse_link_file(c.text);
    EXPECT_EQ(got.on, c.on) << c.text;
    EXPECT_EQ(got.token, c.token) << c.text;
  }
}

TEST(PairingCode, FileIsOneLineForTheUserOnly) {
  support::testing::TempDir dir;
  const auto path = dir / "phone.json";
  // A file that does not exist yet reads as off.
  EXPECT_FALSE(read_link_file(path).on);
  // An older file readable by everybody becomes private when it is replaced.
  support::write_file_atomic(path, "{}");
  ::chmod(path.c_str(), 0644);
  // Replacing the world-readable 0644 file must leave exactly this text and mode 0600.
  write_link_file(path, true, "abcdefghijklmnopqrstuv");
  EXPECT_EQ(support::read_file(path).value_or(""), R"({"on": true, "token": "abcdefghijklmnopqrstuv"})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file created fresh with on false also gets 0600 and reads back as off.
  std::filesystem::remove(path);
  write_link_file(path, false, "abcdefghijklmnopqrstuv");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(read_link_file(path).on);
  // Only phone.json remains, so the write left no temporary beside it; a parent directory that
  // does not exist makes the write throw.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
  EXPECT_THROW(write_link_file(dir / "missing" / "phone.json", true, "x"), std::system_error);
}

}  // namespace
}  // namespace pairwave
