// The whole road with the real Marian converter: a tiny OPUS-MT archive made by the converter's
// own test generator when the tests are built, served over HTTPS, unpacked, converted and installed.
#include <gtest/gtest.h>

#include "fetchery/opus.h"
#include "fetchery/tests/fixtures.h"
#include "inference/marian/testing/test_archive.h"
#include "support/testing/private_tree.h"

namespace fetchery::testing {
namespace {
namespace fs = std::filesystem;

class OpusMarianTest : public ModelsTest {
 protected:
  // Zips the files of the generated archive folder made with `options` to the catalogue path of `pair`.
  void serve_generated(const std::string& pair, const std::vector<std::string>& options = {}) {
    fs::path src = temp_ / "generated";
    inference::marian::testing::make_archive(src, options);
    std::vector<Member> members;
    for (const auto& name : listing(src)) members.push_back({name, read_text(src / name)});
    fs::path file = served(std::string(TATOEBA_PATH) + *pair_archive(pair));
    fs::create_directories(file.parent_path());
    write_archive(file, support::ArchiveFormat::Zip, members);
  }
};

TEST_F(OpusMarianTest, GeneratedArchiveBecomesAPairFolder) {
  ASSERT_TRUE(context_.converter);
  serve_generated("es-en");
  ::testing::internal::CaptureStdout();
  opus(context_, "es-en", settings_.tatoeba() + *pair_archive("es-en"));
  ::testing::internal::GetCapturedStdout();
  for (const char* name : {"model.bin", "source.spm", "target.spm"}) {
    EXPECT_TRUE(fs::is_regular_file(models() / "es-en" / name)) << name;
  }
  EXPECT_EQ(read_text(models() / "es-en" / "source.spm"), read_text(temp_ / "generated" / "source.spm"));
  EXPECT_TRUE(leftovers(models()).empty());
}

// Under a desktop account's umask (002, its own group may write), the converted pair, its folder
// and the models folder are still the user's alone: the data folder's check would refuse them.
TEST_F(OpusMarianTest, TheConvertedPairIsPrivateWhateverTheUmask) {
  serve_generated("es-en");
  support::testing::ScopedUmask desktop(002);
  ::testing::internal::CaptureStdout();
  opus(context_, "es-en", settings_.tatoeba() + *pair_archive("es-en"));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::is_regular_file(models() / "es-en" / "model.bin"));
  EXPECT_EQ(support::testing::not_private(models()), std::vector<std::string>{});
}

TEST_F(OpusMarianTest, UnconvertibleArchiveInstallsNothing) {
  serve_generated("es-en", {"--drop", "decoder_l1_ffn_W2"});
  ::testing::internal::CaptureStdout();
  try {
    opus(context_, "es-en", settings_.tatoeba() + *pair_archive("es-en"));
    ADD_FAILURE() << "converted";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("decoder_l1_ffn_W2"), std::string::npos) << error.what();
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(models() / "es-en"));
  EXPECT_TRUE(leftovers(models()).empty());
}

}  // namespace
}  // namespace fetchery::testing
