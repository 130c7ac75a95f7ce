/*
 * Checks the translator end to end against answers of a Python reference computed when the tests
 * were built. Each test builds a small archive with make_archive, converts it with convert_opus_mt
 * and loads it on one CPU thread with int8 weights, then translates sample sentences made of the
 * archive's own tokens. reference() looks up the stored answer and the reference's score of our
 * output, and asks reference.py directly when the stored answer lacks it. expect_matches accepts a
 * different output only when the reference scores it as a tie with its own best; other tests cover
 * limits, escapes, extreme biases, refused options and the refused CUDA device.
 */
#include "inference/marian/translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "inference/marian/convert.h"
#include "inference/marian/testing/reference_answers.h"
#include "inference/marian/testing/test_archive.h"
#include "inference/marian/vocab.h"
#include "support/json.h"
#include "support/testing/temp_dir.h"

namespace inference::marian {
namespace {

namespace fs = std::filesystem;
using Batch = std::vector<std::vector<std::string>>;

// The reference's best tokens and score for one sentence, with its score of our first hypothesis.
struct Expected {
  std::vector<std::string> tokens;
  float score;
  float ours_score;  // the reference's score of our output
};

// The reference's score of an output it neither found nor was asked to score, from the reference
// itself: only a numerical tie may make our output depart from its candidates, and this checks
// that it is one.
float scored_by_reference(const std::string& archive, const std::vector<std::string>& sentence, size_t beam,
                          size_t max_length, const std::vector<std::string>& output, bool exact) {
  // One sentence and our output go to reference.py as JSON on standard input, and a list of
  // exactly one result is expected back.
  const support::Json request = {{"archive", (fs::path(MARIAN_TEST_ARCHIVES) / archive).string()},
                                 {"sources", Batch{sentence}}, {"beam", beam}, {"max_length", max_length},
                                 {"ours", Batch{output}}, {"exact", exact}};
  const std::string out = testing::run_python({(testing::test_dir() / "reference.py").string()}, request.dump());
  const auto parsed = support::parse_json(out);
  // A malformed reply or a wrong count throws instead of yielding a made-up score.
  if (!parsed || parsed->size() != 1) throw std::runtime_error("reference output: " + out);
  return (*parsed)[0]["ours_score"].get<float>();
}

// The reference's translations of `sources` by the archive of `archive`, made when the tests
// were built (translator_cases.py lists them), and its scores of our outputs `ours`. With `exact`
// the reference computes in float64 without 8-bit rounding.
std::vector<Expected> reference(const std::string& archive, const Batch& sources, size_t beam, size_t max_length,
                                const std::vector<TranslationResult>& ours, bool exact = false) {
  // The stored answer is keyed by archive, sources, beam, length limit and exactness; without one
  // the test fails and gets an empty list, which expect_matches then rejects by size.
  const auto answer = testing::reference_answer(MARIAN_TEST_REFERENCES, {archive, sources, beam, max_length, exact});
  if (!answer) {
    ADD_FAILURE() << "no reference answer for this request: list it in translator_cases.py";
    return {};
  }
  std::vector<Expected> expected;
  // Stops at the shorter of the two lists; a size mismatch is caught later by expect_matches.
  for (size_t i = 0; i < answer->size() && i < ours.size(); ++i) {
    const auto& want = (*answer)[i];
    const auto& our_tokens = ours[i].hypotheses.at(0);
    // When the stored answer has no score for our tokens, the reference is run live to score them.
    const auto ours_score = want.score_of(our_tokens);
    expected.push_back({want.tokens, want.score,
                        ours_score ? *ours_score
                                   : scored_by_reference(archive, sources[i], beam, max_length, our_tokens, exact)});
  }
  return expected;
}

// A few sentences of different lengths made of the archive's own tokens, one with an unknown token.
Batch sample_sources(const fs::path& vocab_file) {
  const auto vocab = load_vocab(vocab_file);
  auto pick = [&](size_t n, size_t seed) {
    std::vector<std::string> s;
    // Indices skip the vocabulary's first two entries and step by 7 per seed and 13 per token:
    // with a large vocabulary, seed 1 and n 3 pick entries 9, 22 and 35.
    for (size_t i = 0; i < n; ++i) s.push_back(vocab[2 + (seed * 7 + i * 13) % (vocab.size() - 2)]);
    return s;
  };
  // Sentences of 3, 11, 1 and 6 tokens.
  Batch batch{pick(3, 1), pick(11, 2), pick(1, 3), pick(6, 4)};
  batch[3][2] = "token-not-in-the-vocabulary";
  return batch;
}

// Each result needs exactly one hypothesis and one score. Our score must be within 2e-3 of the
// reference's score of the same tokens. When the tokens differ from the reference's best, the
// reference's two scores must be within 1e-3 of each other.
void expect_matches(const std::vector<TranslationResult>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("sentence " + std::to_string(i));
    ASSERT_EQ(got[i].hypotheses.size(), 1u);
    ASSERT_EQ(got[i].scores.size(), 1u);
    EXPECT_NEAR(got[i].scores[0], want[i].ours_score, 2e-3);
    if (got[i].hypotheses[0] != want[i].tokens) {
      // Only a numerical tie between two outputs may pick another one.
      EXPECT_NEAR(want[i].ours_score, want[i].score, 1e-3) << "a different translation, not a tie";
    } else {
      EXPECT_NEAR(got[i].scores[0], want[i].score, 2e-3);
    }
  }
}

class TranslatorTest : public ::testing::Test {
 protected:
  // The steps must run in this order: the archive is built in src, converted into pair, the sample
  // tokens come from src's vocabulary, and the translator loads pair.
  void prepare(const std::vector<std::string>& options, const std::string& vocab_name) {
    archive_ = testing::archive_name(options);
    testing::make_archive(tmp_ / "src", options);
    convert_opus_mt(tmp_ / "src", tmp_ / "pair");
    sources_ = sample_sources(tmp_ / "src" / vocab_name);
    translator_ = load_translator(tmp_ / "pair", TranslatorConfig{inference::Device::cpu, 0, "int8", 1});
  }
  // Scores are requested because expect_matches compares them.
  std::vector<TranslationResult> translate(size_t beam, size_t max_length = 256) {
    TranslationOptions options;
    options.beam_size = beam;
    options.max_decoding_length = max_length;
    options.return_scores = true;
    return translator_->translate_batch(sources_, options);
  }

  support::testing::TempDir tmp_;
  std::string archive_;
  Batch sources_;
  std::shared_ptr<Translator> translator_;
};

// Greedy and width-4 search each have their own stored reference answer.
TEST_F(TranslatorTest, GreedyAndBeamMatchTheReference) {
  prepare({}, "opus.spm32k-spm32k.vocab.yml");
  for (size_t beam : {1u, 4u}) {
    SCOPED_TRACE("beam " + std::to_string(beam));
    const auto got = translate(beam);
    expect_matches(got, reference(archive_, sources_, beam, 256, got));
  }
}

// One archive with separate source and target vocabularies, relu, embedding normalisation and
// unequal encoder and decoder depths, checked at width 4.
TEST_F(TranslatorTest, SeparateVocabulariesReluAndEmbeddingNorm) {
  prepare({"--separate", "--activation", "relu", "--emb-norm", "--dim", "64", "--heads", "8", "--enc", "1", "--dec", "3",
           "--seed", "7", "--emb-scale", "0.2", "--eos-bias", "6"},
          "opus.src.vocab.yml");
  const auto got = translate(4);
  expect_matches(got, reference(archive_, sources_, 4, 256, got));
}

// A vocabulary in whole groups of sixteen: the output layer is packed where the processor allows,
// and its product and best-token pass run as one.
TEST_F(TranslatorTest, WholeGroupVocabularyMatchesTheReference) {
  // 96 is six groups of sixteen.
  prepare({"--vocab-size", "96", "--seed", "5"}, "opus.spm32k-spm32k.vocab.yml");
  const auto got = translate(4);
  expect_matches(got, reference(archive_, sources_, 4, 256, got));
}

// The --no-eos archive runs every hypothesis to the 256-token limit. Only the first sentence is
// checked against the reference, and a limit of 5 must cut the output to exactly 5 tokens.
TEST_F(TranslatorTest, DecodingStopsAt256Tokens) {
  prepare({"--no-eos"}, "opus.spm32k-spm32k.vocab.yml");
  sources_.resize(2);
  const auto got = translate(4);
  for (const auto& r : got) EXPECT_EQ(r.hypotheses.at(0).size(), 256u);
  expect_matches({got[0]}, reference(archive_, {sources_[0]}, 4, 256, {got[0]}));
  EXPECT_EQ(translate(4, 5).at(0).hypotheses.at(0).size(), 5u);
}

// An empty batch gives no results. One empty sentence still gets one hypothesis, and the default
// options leave scores empty because they do not ask for them.
TEST_F(TranslatorTest, EmptyBatchAndDefaults) {
  prepare({}, "opus.spm32k-spm32k.vocab.yml");
  EXPECT_TRUE(translator_->translate_batch({}).empty());
  const auto results = translator_->translate_batch({{}});  // an empty sentence still translates
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].hypotheses.size(), 1u);
  EXPECT_TRUE(results[0].scores.empty());
}

// Compares the int8 translator with the float64 reference that does no 8-bit rounding, using a
// tolerance of 0.1 instead of 2e-3.
TEST_F(TranslatorTest, EightBitWeightsStayCloseToTheFloat64Model) {
  prepare({}, "opus.spm32k-spm32k.vocab.yml");
  const auto got = translate(4);
  const auto exact = reference(archive_, sources_, 4, 256, got, true);
  ASSERT_EQ(exact.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("sentence " + std::to_string(i));
    // Our score of our output, and our output against the best the exact model finds. At width 32
    // the 8-bit rounding moves a mean token log-probability by up to about 0.05.
    EXPECT_NEAR(got[i].scores[0], exact[i].ours_score, 0.1);
    // Our output must also score within 0.1 of the best output the exact model finds.
    EXPECT_NEAR(exact[i].ours_score, exact[i].score, 0.1);
  }
}

// Tokens come from the archive's trained SentencePiece model through spm_encode, and each piece
// must be in the vocabulary before translating.
TEST_F(TranslatorTest, SentenceThroughTheRealSourceModel) {
  prepare({}, "opus.spm32k-spm32k.vocab.yml");
  const std::string pieces = testing::run_process_output(
      {"spm_encode", "--model=" + (tmp_ / "src" / "source.spm").string(), "--output_format=piece"}, "hola como estas\n");
  std::vector<std::string> tokens;
  std::istringstream words(pieces);
  // The pieces are split on whitespace.
  for (std::string piece; words >> piece;) tokens.push_back(piece);
  ASSERT_FALSE(tokens.empty());
  const auto vocab = load_vocab(tmp_ / "src" / "opus.spm32k-spm32k.vocab.yml");
  for (const auto& t : tokens) EXPECT_NE(std::find(vocab.begin(), vocab.end(), t), vocab.end()) << t;
  sources_ = {tokens};
  const auto got = translate(4);
  expect_matches(got, reference(archive_, sources_, 4, 256, got));
}

// The --escapes archive ends its vocabulary with an entry holding a quote, a backslash and a
// non-ASCII letter; it must load unescaped and translate like any other token.
TEST_F(TranslatorTest, EscapedYamlVocabularyMatchesTheReference) {
  prepare({"--escapes"}, "opus.spm32k-spm32k.vocab.yml");
  const auto vocab = load_vocab(tmp_ / "src" / "opus.spm32k-spm32k.vocab.yml");
  ASSERT_EQ(vocab.back(), "say \"hi\" \\ \u00e9");
  sources_[0].push_back(vocab.back());
  const auto got = translate(4);
  expect_matches(got, reference(archive_, sources_, 4, 256, got));
}

// Four hypotheses at width 4, each of whose scores must stay finite after six steps.
TEST_F(TranslatorTest, UnlikelyHypothesesKeepFiniteScores) {
  // Output biases hundreds apart: most probabilities are below the smallest float.
  prepare({"--bias-scale", "5000"}, "opus.spm32k-spm32k.vocab.yml");
  TranslationOptions options;
  options.beam_size = 4;
  options.num_hypotheses = 4;
  options.max_decoding_length = 6;
  options.return_scores = true;
  for (const auto& result : translator_->translate_batch(sources_, options)) {
    ASSERT_EQ(result.scores.size(), 4u);
    for (float score : result.scores) EXPECT_TRUE(std::isfinite(score)) << score;
  }
}

// A source of 1100 tokens cycled from sentence 1. With max_input_length at 0, translate_batch
// limits only to max_positions - 1, so the hand-cut 1024 tokens pass whole; both calls must agree,
// so each gets the end token after its 1024th token.
TEST_F(TranslatorTest, LongInputsKeepTheirEndToken) {
  prepare({}, "opus.spm32k-spm32k.vocab.yml");
  std::vector<std::string> long_source;
  for (size_t i = 0; i < 1100; ++i) long_source.push_back(sources_[1][i % sources_[1].size()]);
  const std::vector<std::string> cut(long_source.begin(), long_source.begin() + 1024);
  TranslationOptions options;
  options.max_decoding_length = 4;
  options.return_scores = true;
  const auto by_limit = translator_->translate_batch({long_source}, options);  // the default limit: 1024
  options.max_input_length = 0;
  const auto by_hand = translator_->translate_batch({cut}, options);
  EXPECT_EQ(by_limit[0].hypotheses, by_hand[0].hypotheses);
  EXPECT_EQ(by_limit[0].scores, by_hand[0].scores);
}

// name becomes the suffix of the parameterised test's name.
struct BadOptions {
  const char* name;
  TranslationOptions options;
};

class TranslatorOptionsTest : public TranslatorTest, public ::testing::WithParamInterface<BadOptions> {};

TEST_P(TranslatorOptionsTest, ImpossibleOptionsAreRefused) {
  prepare({}, "opus.spm32k-spm32k.vocab.yml");
  // validate throws on its own, and translate_batch calls it before any work.
  EXPECT_THROW(GetParam().options.validate(), inference::InvalidOptions);
  EXPECT_THROW(translator_->translate_batch(sources_, GetParam().options), inference::InvalidOptions);
}

// Starts from default options and applies one change; captureless lambdas convert to this function
// pointer.
TranslationOptions with(void (*change)(TranslationOptions&)) {
  TranslationOptions options;
  change(options);
  return options;
}

// hypotheses_over_beam is refused only while the default beam_size is below 3; min_over_max sets
// both lengths with the comma operator.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranslatorOptionsTest,
    ::testing::Values(BadOptions{"beam_0", with([](auto& o) { o.beam_size = 0; })},
                      BadOptions{"max_length_0", with([](auto& o) { o.max_decoding_length = 0; })},
                      BadOptions{"no_hypothesis", with([](auto& o) { o.num_hypotheses = 0; })},
                      BadOptions{"hypotheses_over_beam", with([](auto& o) { o.num_hypotheses = 3; })},
                      BadOptions{"min_over_max", with([](auto& o) { o.min_decoding_length = 10, o.max_decoding_length = 5; })}),
    [](const auto& info) { return std::string(info.param.name); });

// This build reports no CUDA, so a CUDA config throws before anything is read. A CPU load of an
// empty folder throws the same error type.
TEST(LoadTranslator, CardRequestFailsWithoutCuda) {
  EXPECT_FALSE(cuda_available());
  support::testing::TempDir tmp;
  EXPECT_THROW(load_translator(tmp.path(), TranslatorConfig{inference::Device::cuda, 0, "float16", 1}), TranslatorError);
  EXPECT_THROW(load_translator(tmp.path()), TranslatorError);  // no model.bin
}

}  // namespace
}  // namespace inference::marian
