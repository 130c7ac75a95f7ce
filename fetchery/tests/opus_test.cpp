/*
 * Tests for opus, which installs a language pair from an OPUS-MT archive. It downloads the zip
 * from the Tatoeba host, unpacks it, runs context_.converter on the unpacked folder, and moves the
 * result into models()/pair. The SentencePiece files are taken directly from the archive. The
 * tests check output, files and server requests for success, an already present pair, and failures
 * of the converter, the download or the archive.
 */
#include <gtest/gtest.h>

#include "fetchery/opus.h"
#include "support/install/staging.h"
#include "fetchery/tests/fixtures.h"
#include "support/download.h"

namespace fetchery::testing {
namespace {
namespace fs = std::filesystem;

class OpusTest : public ModelsTest {
 protected:
  std::string url() const { return settings_.tatoeba() + *pair_archive("es-en"); }
};

TEST_F(OpusTest, ConvertsTheArchiveIntoAWholePairFolder) {
  use_fake_converter();
  serve_opus_archive("es-en");
  ::testing::internal::CaptureStdout();
  opus(context_, "es-en", url());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "es-en: fetching + converting\n  downloading opus+bt-2021-04-30.zip ...\n");
  EXPECT_EQ(listing(models() / "es-en"),
            (std::vector<std::string>{"model.bin", "shared_vocabulary.json", "source.spm", "target.spm"}));
  EXPECT_EQ(read_text(models() / "es-en" / "source.spm"), "spm source es-en");
  EXPECT_EQ(read_text(models() / "es-en" / "target.spm"), "spm target es-en");
  EXPECT_TRUE(leftovers(models()).empty());
  // The pair "es-en" is requested under the catalogue path shown, with the host's origin removed.
  EXPECT_EQ(requested_paths(), std::vector<std::string>{"/Tatoeba-MT-models/spa-eng/opus+bt-2021-04-30.zip"});
}

TEST_F(OpusTest, PresentPairNeedsNoConverter) {
  // A pair that is already installed returns before the converter is checked, so a null converter
  // does not matter.
  context_.converter = nullptr;
  write_pair(models() / "es-en");
  ::testing::internal::CaptureStdout();
  opus(context_, "es-en", url());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "es-en: present\n");
  EXPECT_TRUE(requested_paths().empty());
}

// A re-install killed between its two renames left the pair aside; it counts as present again.
TEST_F(OpusTest, APairLeftAsideByAKilledSwapIsPutBack) {
  write_pair(models() / ".es-en.old");
  // The leftover folder is dated ten minutes before the call.
  fs::last_write_time(models() / ".es-en.old", fs::file_time_type::clock::now() - std::chrono::minutes(10));
  ::testing::internal::CaptureStdout();
  opus(context_, "es-en", url());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "es-en: present\n");
  EXPECT_EQ(listing(models()), std::vector<std::string>{"es-en"});
  EXPECT_TRUE(requested_paths().empty());
}

TEST_F(OpusTest, MissingConverterFailsBeforeAnything) {
  context_.converter = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(opus(context_, "es-en", url()), ConverterUnavailable);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(requested_paths().empty());
  // Nothing is printed, requested or created, not even the models folder.
  EXPECT_FALSE(fs::exists(models()));
}

TEST_F(OpusTest, MissingSentencePieceModelInstallsNothing) {
  use_fake_converter();
  serve_opus_archive("es-en", "source.spm");
  ::testing::internal::CaptureStdout();
  // The archive has no source.spm, so a filesystem error is thrown and the models folder stays
  // empty, without hidden staging folders.
  EXPECT_THROW(opus(context_, "es-en", url()), fs::filesystem_error);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(models() / "es-en"));
  EXPECT_TRUE(listing(models()).empty());
}

TEST_F(OpusTest, ConverterErrorLeavesAnEarlierFolderAlone) {
  // This converter writes part of its output and then throws, which shows that partial output
  // never reaches the pair folder.
  context_.converter = ([](const fs::path&, const fs::path& out) {
    write_text(out / "model.bin", "half");
    throw std::runtime_error("unsupported option: tied-embeddings-src");
  });
  serve_opus_archive("es-en");
  write_text(models() / "es-en" / "stale.txt", "left from before");
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(opus(context_, "es-en", url()), std::runtime_error);
  ::testing::internal::GetCapturedStdout();
  // The existing pair folder keeps its old contents, and the staging folders are removed.
  EXPECT_EQ(listing(models() / "es-en"), std::vector<std::string>{"stale.txt"});
  EXPECT_TRUE(leftovers(models()).empty());
}

TEST_F(OpusTest, DownloadCutInTheMiddleInstallsNothing) {
  use_fake_converter();
  serve_opus_archive("es-en");
  // The archive is cut after 40 bytes, so the download fails before any conversion.
  server_->cut("/Tatoeba-MT-models/spa-eng/opus+bt-2021-04-30.zip", 40);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(opus(context_, "es-en", url()), support::DownloadError);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(conversions_, 0);
  EXPECT_TRUE(listing(models()).empty());
}

TEST_F(OpusTest, MembersThatClimbOutStayInsideTheArchiveFolder) {
  std::vector<std::string> seen;
  context_.converter = ([&](const fs::path& src, const fs::path& out) {
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
      // Only regular files are recorded, so an unpacked symlink would not show up in `seen`.
      if (entry.is_regular_file()) seen.push_back(entry.path().lexically_relative(src).string());
    }
    write_text(out / "model.bin", "m");
  });
  fs::path file = served(std::string(TATOEBA_PATH) + *pair_archive("es-en"));
  fs::create_directories(file.parent_path());
  write_archive(file, support::ArchiveFormat::Zip,
                {{"../../escaped.txt", "x"}, {"/abs/decoder.yml", "d"}, {"C:\\win\\v.yml", "v"},
                 {"link", "/etc/passwd", Kind::Symlink}, {"source.spm", "s"}, {"target.spm", "t"}});
  ::testing::internal::CaptureStdout();
  opus(context_, "es-en", url());
  ::testing::internal::GetCapturedStdout();
  std::sort(seen.begin(), seen.end());
  // "../" prefixes, a leading "/" and a drive letter are removed, backslashes become folders, and
  // the symlink member does not appear.
  EXPECT_EQ(seen, (std::vector<std::string>{"abs/decoder.yml", "escaped.txt", "source.spm", "target.spm",
                                            "win/v.yml"}));
  // Nothing is written outside the archive folder at the place the "../../" member names.
  EXPECT_FALSE(fs::exists(temp_ / "escaped.txt"));
}

}  // namespace
}  // namespace fetchery::testing
