// The local translator's whole path on real (tiny, random-weight) converted OPUS-MT pairs: split,
// glossary, tag, SentencePiece pieces, Marian beam search, decode and clean-up, checked against
// SentencePiece's own command-line tools and the runtime's numpy reference (its answers made when
// the tests are built, marian_cases.py listing the sentences).
#include <gtest/gtest.h>

#include <fstream>

#include "inference/marian/convert.h"
#include "inference/marian/testing/reference_answers.h"
#include "inference/marian/testing/test_archive.h"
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

  LocalMT make(std::shared_ptr<const Glossary> glossary = nullptr) {
    LocalMTOptions options;
    options.folder = [](const std::string& p) { return models() / p; };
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

}  // namespace
}  // namespace vorlang
