/*
 * Tests for pair and mirrored, which install a language pair. They try the release-host mirror
 * described by settings_.mirror() first and fall back to converting the OPUS-MT archive. A mirror
 * archive is accepted only if its SHA-256 matches the mirror file and its members are plain
 * top-level files that include model.bin. Failures on the mirror are logged and followed by the
 * Tatoeba route, while a mirror file that offers nothing for the pair goes to Tatoeba without a
 * log line. pack_pair's output is also tested as mirror input.
 */
#include <gtest/gtest.h>

#include "support/digest.h"
#include "fetchery/opus.h"
#include "fetchery/pairs.h"
#include "fetchery/tests/fixtures.h"
#include "support/log.h"

namespace fetchery::testing {
namespace {
namespace fs = std::filesystem;

class PairsTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    // Every test has the fallback ready: a fake converter and a served de-en OPUS archive.
    use_fake_converter();
    serve_opus_archive("de-en");
    support::log::reset();
    log_file_ = temp_ / "log.txt";
    // The log is reset and sent to a file, so logged() sees only this test's lines.
    support::log::attach_file(log_file_);
  }
  void TearDown() override {
    support::log::reset();
    ModelsTest::TearDown();
  }

  // Serves a mirror archive of `members` for de-en and describes it in "mirror.json".
  void serve_mirror(const std::vector<Member>& members, std::string digest = "", std::string base = "") {
    fs::path archive = served("/mirror/de-en-v1.zip");
    fs::create_directories(archive.parent_path());
    write_archive(archive, support::ArchiveFormat::Zip, members);
    // By default the digest is the archive's real SHA-256, so the mirror is accepted unless a test
    // passes another value.
    if (digest.empty()) digest = support::sha256_file(archive);
    // The base is the server's "/mirror/" URL by default; it is written into the JSON as given.
    if (base.empty()) base = server_->url("/mirror/");
    write_text(settings_.mirror(), "{\"base\": \"" + base + "\", \"pairs\": {\"de-en\": {\"file\": \"de-en-v1.zip\", "
                                   "\"sha256\": \"" + digest + "\"}}}");
  }

  std::string logged() const { return read_text(log_file_); }
  // Runs `pair` with its printed lines swallowed.
  void install(const std::string& p) {
    ::testing::internal::CaptureStdout();
    try {
      // If pair throws, the capture is still ended before the rethrow, so the next capture in the
      // same test can start.
      pair(context_, p);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    ::testing::internal::GetCapturedStdout();
  }

  fs::path log_file_;
};

TEST_F(PairsTest, UnknownPairIsALookupError) {
  write_text(settings_.mirror(), "{}");
  try {
    // A pair that is neither in the mirror nor in the catalogue throws std::out_of_range before
    // any request.
    pair(context_, "en-so");
    ADD_FAILURE();
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "no translation model for en-so");
  }
  EXPECT_TRUE(requested_paths().empty());
}

TEST_F(PairsTest, InstalledPairIsLeftAlone) {
  write_pair(models() / "de-en", "old");
  serve_mirror({{"model.bin", "new"}});
  install("de-en");
  // Once model.bin is installed the pair counts as present, and the newer mirror is never fetched.
  EXPECT_TRUE(requested_paths().empty());
  EXPECT_EQ(read_text(models() / "de-en" / "model.bin"), "old");
}

TEST_F(PairsTest, MirrorWithTheRightDigestInstallsItsFiles) {
  serve_mirror({{"model.bin", "mirrored"}, {"source.spm", "s"}, {"target.spm", "t"}});
  install("de-en");
  EXPECT_EQ(read_text(models() / "de-en" / "model.bin"), "mirrored");
  EXPECT_EQ(listing(models() / "de-en"), (std::vector<std::string>{"model.bin", "source.spm", "target.spm"}));
  EXPECT_EQ(requested_paths(), std::vector<std::string>{"/mirror/de-en-v1.zip"});
  // A mirror install copies files and never calls the converter.
  EXPECT_EQ(conversions_, 0);
  EXPECT_TRUE(leftovers(models()).empty());
}

TEST_F(PairsTest, ArchiveWithOnlyTheModelIsEnough) {
  serve_mirror({{"model.bin", "m"}});
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(mirrored(context_, "de-en"));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(listing(models() / "de-en"), std::vector<std::string>{"model.bin"});
}

TEST_F(PairsTest, BaseIsJoinedWithoutASeparator) {
  // With base ".../mirror/de-" and file "de-en-v1.zip", the URL ends in "/mirror/de-de-en-v1.zip",
  // so the archive is renamed to match.
  serve_mirror({{"model.bin", "m"}}, "", server_->url("/mirror/de-"));
  fs::rename(served("/mirror/de-en-v1.zip"), served("/mirror/de-de-en-v1.zip"));
  install("de-en");
  EXPECT_EQ(requested_paths(), std::vector<std::string>{"/mirror/de-de-en-v1.zip"});
}

TEST_F(PairsTest, WrongDigestFallsBackToOpusMt) {
  serve_mirror({{"model.bin", "mirrored"}});
  std::string digest = support::sha256_file(served("/mirror/de-en-v1.zip"));
  // Upper-casing the hex digest makes it differ from the computed one, which shows that the
  // comparison treats case as different.
  for (auto& c : digest) c = static_cast<char>(std::toupper(c));
  serve_mirror({{"model.bin", "mirrored"}}, digest);
  install("de-en");
  EXPECT_EQ(read_text(models() / "de-en" / "model.bin"), "converted npz of de-en");
  EXPECT_NE(logged().find("de-en from the release host failed (the download didn't match its checksum); "
                          "from Tatoeba instead"),
            std::string::npos);
  // The mirror is tried first and then the Tatoeba archive, in this order.
  EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/mirror/de-en-v1.zip",
                                                         "/Tatoeba-MT-models/deu-eng/opus+bt-2021-04-30.zip"}));
  EXPECT_TRUE(leftovers(models()).empty());
}

TEST_F(PairsTest, UnexpectedMembersAreRefused) {
  // Each archive breaks one rule: a file in a subfolder, model.bin only in a subfolder, a folder
  // entry, ".." inside a name, a backslash, an absolute name, a symlink, or no model.bin.
  const std::vector<std::vector<Member>> archives = {
      {{"model.bin", "m"}, {"sub/x", "x"}},
      {{"sub/model.bin", "m"}},
      {{"model.bin", "m"}, {"sub/", "", Kind::Directory}},
      {{"model.bin", "m"}, {"a..b", "x"}},
      {{"model.bin", "m"}, {"\\x", "x"}},
      {{"model.bin", "m"}, {"/x", "x"}},
      {{"model.bin", "m"}, {"link", "/etc/passwd", Kind::Symlink}},
      {{"source.spm", "s"}},
  };
  for (const auto& members : archives) {
    serve_mirror(members);
    ::testing::internal::CaptureStdout();
    try {
      mirrored(context_, "de-en");
      // The archive's last member is used as the label, since it is the one that breaks the rule.
      ADD_FAILURE() << members.back().name;
    } catch (const MirrorError& error) {
      EXPECT_STREQ(error.what(), "unexpected files in the download") << members.back().name;
    }
    ::testing::internal::GetCapturedStdout();
    // A refused archive leaves no pair folder and no staging folder behind.
    EXPECT_FALSE(fs::exists(models() / "de-en"));
    EXPECT_TRUE(leftovers(models()).empty());
  }
}

TEST_F(PairsTest, MirrorFileThatOffersNothingGoesStraightToOpusMt) {
  // A missing file, text that is not JSON, a file with no de-en entry, and a file with no pairs at
  // all.
  const std::vector<std::string> mirrors = {"", "not json", "{\"pairs\": {\"fr-en\": {}}}", "{\"base\": \"x\"}"};
  for (const auto& text : mirrors) {
    // The pair folder is removed each round, so every case installs again and does not count as
    // present.
    fs::remove_all(models());
    if (text.empty()) {
      fs::remove(settings_.mirror());
    } else {
      write_text(settings_.mirror(), text);
    }
    install("de-en");
    EXPECT_EQ(read_text(models() / "de-en" / "model.bin"), "converted npz of de-en") << text;
  }
  // None of these cases is logged as a mirror failure.
  EXPECT_EQ(logged().find("release host failed"), std::string::npos);
}

TEST_F(PairsTest, MalformedMirrorEntryIsLoggedAndFallsBack) {
  // The entry has no base and a digest that cannot match, which counts as a mirror failure that is
  // logged before falling back.
  write_text(settings_.mirror(), "{\"pairs\": {\"de-en\": {\"file\": \"x.zip\", \"sha256\": \"00\"}}}");
  install("de-en");
  EXPECT_NE(logged().find("de-en from the release host failed"), std::string::npos);
  EXPECT_TRUE(fs::exists(models() / "de-en" / "model.bin"));
}

TEST_F(PairsTest, PackedPairInstallsTheSameFiles) {
  write_text(models() / "de-en" / "model.bin", "model");
  write_text(models() / "de-en" / "source.spm", "s");
  fs::path packed = temp_ / "out" / "de-en.zip";
  // pack_pair returns the path it was given.
  EXPECT_EQ(pack_pair(context_, "de-en", packed), packed);
  fs::remove_all(models() / "de-en");
  // Creating a folder below "/mirror" makes sure "/mirror" exists before the copy.
  fs::create_directories(served("/mirror/x"));
  fs::copy_file(packed, served("/mirror/de-en-v1.zip"));
  write_text(settings_.mirror(), "{\"base\": \"" + server_->url("/mirror/") +
                                     "\", \"pairs\": {\"de-en\": {\"file\": \"de-en-v1.zip\", \"sha256\": \"" +
                                     support::sha256_file(packed) + "\"}}}");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(mirrored(context_, "de-en"));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(listing(models() / "de-en"), (std::vector<std::string>{"model.bin", "source.spm"}));
  EXPECT_EQ(read_text(models() / "de-en" / "model.bin"), "model");
}

TEST_F(PairsTest, PackedSubfolderIsRejectedByTheMirror) {
  write_text(models() / "de-en" / "model.bin", "model");
  // The empty subfolder is packed as a folder entry, which the mirror refuses.
  fs::create_directories(models() / "de-en" / "sub");
  fs::path packed = pack_pair(context_, "de-en", temp_ / "de-en.zip");
  fs::remove_all(models() / "de-en");
  fs::create_directories(served("/mirror/x"));
  fs::copy_file(packed, served("/mirror/de-en-v1.zip"));
  write_text(settings_.mirror(), "{\"base\": \"" + server_->url("/mirror/") +
                                     "\", \"pairs\": {\"de-en\": {\"file\": \"de-en-v1.zip\", \"sha256\": \"" +
                                     support::sha256_file(packed) + "\"}}}");
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(mirrored(context_, "de-en"), MirrorError);
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace fetchery::testing
