// A model.bin whose header disagrees with its tensors is refused at load, before any translation
// can divide by a head count or build a graph of the wrong shape.
#include <ggml.h>
#include <gguf.h>
#include <gtest/gtest.h>

#include <functional>

#include "inference/marian/convert.h"
#include "inference/marian/model_file.h"
#include "inference/marian/tests/test_archive.h"
#include "inference/marian/translator.h"
#include "support/files.h"
#include "support/json.h"
#include "support/testing/temp_dir.h"

namespace inference::marian {
namespace {

namespace fs = std::filesystem;
using Patch = std::function<void(gguf_context*)>;

// Copies model.bin of `from` into `to` (vocabularies and all) with `patch` applied to its header.
void patched_copy(const fs::path& from, const fs::path& to, const Patch& patch) {
  fs::copy(from, to, fs::copy_options::recursive);
  ggml_context* data = nullptr;
  gguf_context* original = gguf_init_from_file((from / "model.bin").c_str(), {false, &data});
  ASSERT_NE(original, nullptr);
  gguf_context* copy = gguf_init_empty();
  gguf_set_kv(copy, original);
  for (int64_t i = 0; i < gguf_get_n_tensors(original); ++i)
    gguf_add_tensor(copy, ggml_get_tensor(data, gguf_get_tensor_name(original, i)));
  patch(copy);
  ASSERT_TRUE(gguf_write_to_file(copy, (to / "model.bin").c_str(), false));
  gguf_free(copy);
  gguf_free(original);
  ggml_free(data);
}

Patch set_u32(const char* key, uint32_t value) {
  return [=](gguf_context* g) { gguf_set_val_u32(g, key, value); };
}

Patch set_two(const char* key1, uint32_t value1, const char* key2, uint32_t value2) {
  return [=](gguf_context* g) {
    gguf_set_val_u32(g, key1, value1);
    gguf_set_val_u32(g, key2, value2);
  };
}

struct HeaderCase {
  const char* name;
  Patch patch;
};

class ModelHeaderTest : public ::testing::TestWithParam<HeaderCase> {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new support::testing::TempDir();
    testing::make_archive(*tmp_ / "src");  // width 32, 4 heads, feed-forward 64, 2 + 2 layers
    convert_opus_mt(*tmp_ / "src", *tmp_ / "pair");
  }
  static void TearDownTestSuite() { delete tmp_; }
  static support::testing::TempDir* tmp_;
};
support::testing::TempDir* ModelHeaderTest::tmp_ = nullptr;

TEST_P(ModelHeaderTest, DisagreeingHeaderIsRefused) {
  const fs::path pair = *tmp_ / GetParam().name;
  patched_copy(*tmp_ / "pair", pair, GetParam().patch);
  EXPECT_THROW(load_translator(pair), TranslatorError);
}

TEST_F(ModelHeaderTest, UnchangedCopyLoadsAndTranslates) {
  const fs::path pair = *tmp_ / "unchanged";
  patched_copy(*tmp_ / "pair", pair, [](gguf_context*) {});
  TranslationOptions options;
  options.max_decoding_length = 3;
  EXPECT_EQ(load_translator(pair)->translate_batch({{"▁hola"}}, options).size(), 1u);
}

TEST_F(ModelHeaderTest, VocabularyEntryThatIsNoTokenIsRefused) {
  const fs::path pair = *tmp_ / "number_in_vocabulary";
  fs::copy(*tmp_ / "pair", pair, fs::copy_options::recursive);
  auto vocabulary = support::parse_json(support::read_file(pair / model_file::kSharedVocabulary).value()).value();
  vocabulary[3] = 5;
  support::write_file_atomic(pair / model_file::kSharedVocabulary, vocabulary.dump());
  try {
    load_translator(pair);
    ADD_FAILURE() << "loaded";
  } catch (const TranslatorError& e) {
    EXPECT_NE(std::string(e.what()).find("shared_vocabulary.json"), std::string::npos) << e.what();
  }
}

using namespace model_file;
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelHeaderTest,
    ::testing::Values(HeaderCase{"heads_0", set_u32(kKeyHeads, 0)}, HeaderCase{"heads_3", set_u32(kKeyHeads, 3)},
                      HeaderCase{"heads_over_width", set_u32(kKeyHeads, 64)},
                      HeaderCase{"heads_3_width_16", set_two(kKeyHeads, 3, kKeyDim, 16)},
                      HeaderCase{"width_16", set_u32(kKeyDim, 16)}, HeaderCase{"width_64", set_u32(kKeyDim, 64)},
                      HeaderCase{"heads_3_width_64", set_two(kKeyHeads, 3, kKeyDim, 64)},
                      HeaderCase{"width_0", set_u32(kKeyDim, 0)},
                      HeaderCase{"width_huge", set_u32(kKeyDim, 1u << 30)},
                      HeaderCase{"ffn_128", set_u32(kKeyFfnDim, 128)}, HeaderCase{"ffn_0", set_u32(kKeyFfnDim, 0)},
                      HeaderCase{"encoder_layers_3", set_u32(kKeyEncoderLayers, 3)},
                      HeaderCase{"encoder_layers_1", set_u32(kKeyEncoderLayers, 1)},
                      HeaderCase{"decoder_layers_0", set_u32(kKeyDecoderLayers, 0)},
                      HeaderCase{"decoder_layers_1", set_u32(kKeyDecoderLayers, 1)},
                      HeaderCase{"source_vocab_size", set_u32(kKeySourceVocabSize, 7)},
                      HeaderCase{"width_as_text", [](gguf_context* g) { gguf_set_val_str(g, kKeyDim, "32"); }},
                      HeaderCase{"activation_gelu", [](gguf_context* g) { gguf_set_val_str(g, kKeyActivation, "gelu"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inference::marian
