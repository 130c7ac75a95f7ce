// The local translator's whole path on real (tiny, random-weight) converted OPUS-MT pairs: split,
// glossary, tag, SentencePiece pieces, Marian beam search, decode and clean-up, checked against
// SentencePiece's own command-line tools and the runtime's numpy reference (its answers made when
// the tests are built, marian_cases.py listing the sentences).
#include <gtest/gtest.h>

#include <fstream>

#include "inference/marian/convert.h"
#include "inference/marian/testing/reference_answers.h"
#include "inference/marian/testing/test_archive.h"
#include "support/testing/planted.h"
#include "support/text.h"
#include "vorlang/translation/local_mt.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
namespace marian_testing = inference::marian::testing;

std::string run_tool(const std::vector<std::string>& argv, const std::string& input) {
  support::ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  options.input = input;
  const auto result = support::run_process(argv, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return support::text::strip(result.out);
}

class MarianPairTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new support::testing::TempDir;
    marian_testing::make_archive(archive());
    for (const char* p : {"es-en", "en-es", "en-pt"}) inference::marian::convert_opus_mt(archive(), models() / p);
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path archive() { return *dir_ / "archive"; }
  static fs::path models() { return *dir_ / "models"; }

  // What the reference tools make of one sentence of pair `p`.
  static std::string reference(const std::string& p, const std::string& sentence, const std::string& tag) {
    const fs::path folder = models() / p;
    const std::string pieces = run_tool(
        {"spm_encode", "--model=" + (folder / "source.spm").string(), "--output_format=piece"}, sentence + "\n");
    std::vector<std::string> source = support::text::split_words(pieces);
    if (!tag.empty()) source.insert(source.begin(), tag);
    const auto answer = marian_testing::reference_answer(MARIAN_TEST_REFERENCES, {"default", {source}, 4, 256});
    EXPECT_TRUE(answer.has_value()) << "no reference answer for this sentence: list it in marian_cases.py";
    if (!answer) return {};
    const auto tokens = (*answer)[0].tokens;
    EXPECT_FALSE(tokens.empty()) << "a reference that says nothing checks nothing";
    return run_tool({"spm_decode", "--model=" + (folder / "target.spm").string(), "--input_format=piece"},
                    support::text::join(tokens, " ") + "\n");
  }

  LocalMT make(std::shared_ptr<const Glossary> glossary = nullptr, fs::path folder = models()) {
    LocalMTOptions options;
    options.folder = [folder](const std::string& p) { return folder / p; };
    options.runtime = marian_runtime();
    options.cpu_threads = 2;
    return LocalMT(std::move(glossary), std::move(options));
  }

  static support::testing::TempDir* dir_;
};

support::testing::TempDir* MarianPairTest::dir_ = nullptr;

TEST_F(MarianPairTest, ALineTakesTheWholePathSentenceBySentence) {
  support::testing::TempDir files;
  std::ofstream(files / "glossary.tsv") << "term\tmeaning\tnote\treplacement\nllamar\tto call\t\tayuda\n";
  auto mt = make(std::make_shared<const Glossary>(std::vector<fs::path>{files / "glossary.tsv"}));
  const std::string want =
      reference("es-en", "hola como estas.", "") + " " + reference("es-en", "gracias por ayuda!", "");
  EXPECT_EQ(mt.translate("  hola como estas. gracias por llamar!  ", "es", "en").text, want);
}

TEST_F(MarianPairTest, ATaggedTargetGetsItsTagBeforeEverySentence) {
  auto mt = make();
  const std::string want = reference("en-pt", "good morning sir?", ">>pob<<") + " " +
                           reference("en-pt", "the doctor arrives tomorrow", ">>pob<<");
  EXPECT_EQ(mt.translate("good morning sir? the doctor arrives tomorrow", "en", "pt").text, want);
  EXPECT_EQ(mt.translate("", "en", "pt").text, "");
}

// Every file of a pair is read only as this account's own plain file, opened without waiting:
// what else stands at a name ends the line's translation at once, named with what to do, and
// once it is mended the next line loads the pair.
TEST_F(MarianPairTest, APairFileThatIsNoOwnPlainFileIsNamedWithWhatToDo) {
  namespace planting = support::testing;
  support::testing::TempDir copies;
  std::string skipped;
  for (const char* name : {"model.bin", "shared_vocabulary.json", "source.spm", "target.spm"}) {
    for (planting::Planted kind : planting::PLANTED_FOR_READERS) {
      SCOPED_TRACE(std::string(name) + ": " + planting::planted_name(kind));
      const fs::path folder = copies / (std::string(name) + "-" + planting::planted_name(kind));
      fs::create_directories(folder);
      for (const char* p : {"es-en", "en-es"}) fs::copy(models() / p, folder / p, fs::copy_options::recursive);
      const fs::path planted = folder / "es-en" / name;
      fs::remove(planted);
      if (!planting::plant(kind, planted, models() / "es-en" / name)) {
        skipped += std::string(" ") + name + " as " + planting::planted_name(kind) + ";";
        continue;
      }
      auto mt = make(nullptr, folder);
      try {
        mt.translate("hola", "es", "en");
        ADD_FAILURE() << "translated";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  planted.string() + " is " + planting::what_stands(kind) +
                      ", not a model file: remove it and run fetchery to install the pair again");
      }
      fs::remove(planted);
      fs::copy_file(models() / "es-en" / name, planted);
      EXPECT_EQ(mt.translate("hola", "es", "en").text, make().translate("hola", "es", "en").text);
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << planting::NOT_PLANTED << skipped;
}

}  // namespace
}  // namespace vorlang
