#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include "support/testing/fake_env.h"
#include "support/testing/temp_dir.h"
#include "vorlang/config/keys.h"

namespace vorlang {
namespace {

using support::testing::env_of;

const char* const KEY_FILE =
    "K1 = \"abc\" \n"
    "K2='x'\n"
    "  # K3=v\n"
    "#K3b=v\n"
    "K4=\n"
    "K5=first\n"
    "K5=second\n"
    "K6=a=b\n"
    "export K7=v\n"
    "K8=\"a b\" # c\n"
    "no equals here\n"
    "\n"
    "GEMINI_API_KEY=from-file\n"
    "ANTHROPIC_API_KEY=file-key\n";

TEST(KeyFile, LineRules) {
  support::testing::TempDir dir;
  std::ofstream(dir / ".env") << KEY_FILE;
  auto keys = load_env(dir / ".env", env_of({}));
  EXPECT_EQ(keys["K1"], "abc");
  EXPECT_EQ(keys["K2"], "'x'");
  EXPECT_FALSE(keys.count("# K3"));
  EXPECT_FALSE(keys.count("K3"));
  EXPECT_FALSE(keys.count("K4"));
  EXPECT_EQ(keys["K5"], "second");
  EXPECT_EQ(keys["K6"], "a=b");
  EXPECT_EQ(keys["export K7"], "v");
  EXPECT_EQ(keys["K8"], "a b\" # c");
  EXPECT_EQ(keys.size(), 8u);
}

TEST(KeyFile, CrLfAndByteOrderMarkReadLikePlainText) {
  support::testing::TempDir dir;
  std::string crlf;
  for (char c : std::string(KEY_FILE)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::ofstream(dir / ".env", std::ios::binary) << "\xEF\xBB\xBF" << crlf;
  std::ofstream(dir / "plain.env", std::ios::binary) << KEY_FILE;
  EXPECT_EQ(load_env(dir / ".env", env_of({})), load_env(dir / "plain.env", env_of({})));
}

TEST(KeyFile, EnvironmentWinsWhenNotBlank) {
  support::testing::TempDir dir;
  std::ofstream(dir / ".env") << KEY_FILE;
  auto keys = load_env(dir / ".env", env_of({{"GEMINI_API_KEY", "  \"k\" "}, {"ANTHROPIC_API_KEY", "   "}}));
  EXPECT_EQ(keys["GEMINI_API_KEY"], "\"k\"");
  EXPECT_EQ(keys["ANTHROPIC_API_KEY"], "file-key");
  auto without_file = load_env(dir / "absent", env_of({{"ANTHROPIC_API_KEY", "a"}}));
  EXPECT_EQ(without_file, (std::map<std::string, std::string>{{"ANTHROPIC_API_KEY", "a"}}));
}

TEST(KeyFile, UnreadableFileIsAnErrorThatShowsNoContent) {
  support::testing::TempDir dir;
  std::ofstream(dir / ".env", std::ios::binary) << "SECRET=abc\xff\xfe";
  try {
    load_env(dir / ".env", env_of({}));
    FAIL();
  } catch (const KeyFileError& e) {
    EXPECT_EQ(std::string(e.what()).find("abc"), std::string::npos);
  }
  std::filesystem::create_directories(dir / "folder");
  EXPECT_THROW(load_env(dir / "folder", env_of({})), KeyFileError);
}

}  // namespace
}  // namespace vorlang
