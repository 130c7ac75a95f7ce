/*
 * Tests convert_opus_mt and the vocabulary helpers load_vocab and rows on folders made in a fresh
 * TempDir. Most tests copy a build-time archive with make_archive, sometimes spoil it, convert it,
 * and then check the output folder's files, its JSON vocabularies and the GGUF metadata. The error
 * cases check the ConvertError message and also that a folder already at the destination survives
 * unchanged. write_config_only builds small folders from a decoder.yml and a prebuilt model file,
 * so the vocabulary rules can be tested without a full archive.
 */
#include "inference/marian/convert.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "inference/marian/testing/test_archive.h"
#include "inference/marian/vocab.h"
#include "support/files.h"
#include "support/json.h"
#include "support/testing/temp_dir.h"

namespace inference::marian {
namespace {

namespace fs = std::filesystem;
using testing::make_archive;

std::vector<std::string> read_json_list(const fs::path& path) {
  auto json = support::parse_json(support::read_file(path).value());
  return json.value().get<std::vector<std::string>>();
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorting makes the comparison independent of the order in which the directory is listed.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConvertOpusMt, WritesThePairFolder) {
  support::testing::TempDir tmp;
  make_archive(tmp / "src");
  convert_opus_mt(tmp / "src", tmp / "models" / "es-en");
  const fs::path out = tmp / "models" / "es-en";
  EXPECT_EQ(folder_names(out),
            (std::vector<std::string>{"model.bin", "shared_vocabulary.json", "source.spm", "target.spm"}));
  EXPECT_EQ(folder_names(tmp / "models"), std::vector<std::string>{"es-en"});  // no staging folder left
  EXPECT_EQ(support::read_file(out / "source.spm"), support::read_file(tmp / "src" / "source.spm"));
  const auto vocab = read_json_list(out / "shared_vocabulary.json");
  // The JSON vocabulary must equal what load_vocab reads from the archive's YAML vocabulary, entry
  // for entry.
  EXPECT_EQ(vocab, load_vocab(tmp / "src" / "opus.spm32k-spm32k.vocab.yml"));
  EXPECT_EQ(vocab.at(0), "</s>");

  // no_alloc set to true reads only the metadata and tensor descriptions, not the tensor data.
  gguf_init_params params{true, nullptr};
  gguf_context* g = gguf_init_from_file((out / "model.bin").c_str(), params);
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(gguf_get_val_str(g, gguf_find_key(g, "general.architecture")), "marian");
  EXPECT_EQ(gguf_get_val_u32(g, gguf_find_key(g, "marian.dim")), 32u);
  EXPECT_EQ(gguf_get_tensor_type(g, gguf_find_tensor(g, "enc.0.attn.q.w")), GGML_TYPE_Q8_0);
  EXPECT_EQ(gguf_get_tensor_type(g, gguf_find_tensor(g, "enc.emb")), GGML_TYPE_Q8_0);
  // gguf_find_tensor gives -1 for a name the file lacks.
  EXPECT_EQ(gguf_find_tensor(g, "dec.emb"), -1);  // shared with the encoder
  gguf_free(g);
}

TEST(ConvertOpusMt, SeparateTextVocabulariesAreFilledToTheRows) {
  support::testing::TempDir tmp;
  make_archive(tmp / "src", {"--separate", "--text-vocab"});
  // Fewer lines than rows: the converter fills the rest.
  std::ofstream(tmp / "src" / "opus.tgt.vocab.txt", std::ios::app) << "";
  auto lines = load_vocab(tmp / "src" / "opus.tgt.vocab.txt");
  // Cutting three lines leaves the file three short of the embedding rows, so the converter must
  // add three fillers, each named <unusedN> after its index; with 100 rows the last one is
  // <unused99>.
  lines.resize(lines.size() - 3);
  {
    std::ofstream f(tmp / "src" / "opus.tgt.vocab.txt", std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) f << l << "\n";
  }
  convert_opus_mt(tmp / "src", tmp / "out");
  const auto target = read_json_list(tmp / "out" / "target_vocabulary.json");
  ASSERT_EQ(target.size(), lines.size() + 3);
  EXPECT_EQ(target.back(), "<unused" + std::to_string(target.size() - 1) + ">");
  EXPECT_TRUE(fs::exists(tmp / "out" / "source_vocabulary.json"));
}

TEST(ConvertOpusMt, ReplacesAnExistingFolder) {
  support::testing::TempDir tmp;
  make_archive(tmp / "src");
  fs::create_directories(tmp / "out");
  std::ofstream(tmp / "out" / "stale.txt") << "old";
  convert_opus_mt(tmp / "src", tmp / "out");
  EXPECT_FALSE(fs::exists(tmp / "out" / "stale.txt"));
  EXPECT_TRUE(fs::exists(tmp / "out" / "model.bin"));
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> archive_options;
  // spoil is null for cases whose archive options alone make the archive faulty.
  void (*spoil)(const fs::path& src);
  const char* message;
};

// Moves `file` of the archive folder `src` out to a folder beside it and lets decoder.yml name it
// `named` in its `key` list (both entries for "vocabs").
void name_moved_file(const fs::path& src, const std::string& file, const std::string& key, const std::string& named) {
  fs::create_directories(src.parent_path() / "elsewhere");
  fs::rename(src / file, src.parent_path() / "elsewhere" / file);
  // Only the list named by key gets the moved name; the other list keeps the archive's usual file,
  // so only the moved file can fail.
  const std::string model = key == "models" ? named : "opus.npz";
  const std::string vocab = key == "vocabs" ? named : "opus.spm32k-spm32k.vocab.yml";
  // The vocabulary is written twice because decoder.yml lists a source and a target vocabulary.
  std::ofstream(src / "decoder.yml", std::ios::trunc) << "models:\n  - " << model << "\nvocabs:\n  - " << vocab
                                                      << "\n  - " << vocab << "\n";
}

TEST(ConvertOpusMt, ErrorsLeaveNothingInstalled) {
  const std::vector<ErrorCase> cases = {
      {"no decoder.yml", {}, [](const fs::path& s) { fs::remove(s / "decoder.yml"); }, "decoder.yml missing"},
      {"no model file", {}, [](const fs::path& s) { fs::remove(s / "opus.npz"); }, "opus.npz missing"},
      {"no dim-vocabs", {"--extra", "dim-vocabs=DELETE", "--text-vocab"}, nullptr, "no dim-vocabs"},
      {"text vocabulary not UTF-8", {"--text-vocab"},
       [](const fs::path& s) { std::ofstream(s / "opus.spm32k-spm32k.vocab.txt", std::ios::app) << "\xff\xfe\n"; },
       "not valid UTF-8"},
      {"pre-norm model", {"--extra", "transformer-preprocess=n"}, nullptr, "transformer-preprocess"},
      {"gelu", {"--activation", "gelu"}, nullptr, "transformer-ffn-activation: gelu"},
      {"rnn decoder", {"--extra", "transformer-decoder-autoreg=rnn"}, nullptr, "transformer-decoder-autoreg: rnn"},
      {"missing weight", {"--drop", "decoder_l1_ffn_W2"}, nullptr, "decoder_l1_ffn_W2"},
      {"no source.spm", {"--no-spm"}, nullptr, "source.spm missing"},
      {"model outside the folder", {},
       [](const fs::path& s) { name_moved_file(s, "opus.npz", "models", "../elsewhere/opus.npz"); }, "outside the archive folder"},
      {"model by absolute path", {},
       [](const fs::path& s) { name_moved_file(s, "opus.npz", "models", (s.parent_path() / "elsewhere/opus.npz").string()); },
       "outside the archive folder"},
      {"vocabulary outside the folder", {},
       [](const fs::path& s) {
         name_moved_file(s, "opus.spm32k-spm32k.vocab.yml", "vocabs", "../elsewhere/opus.spm32k-spm32k.vocab.yml");
       },
       "outside the archive folder"},
      {"model linked from outside", {},
       [](const fs::path& s) {
         name_moved_file(s, "opus.npz", "models", "opus.npz");
         // The link lies inside the folder but points outside it, and the converter must still
         // refuse it as outside the archive folder.
         fs::create_symlink(s.parent_path() / "elsewhere/opus.npz", s / "opus.npz");
       },
       "outside the archive folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::testing::TempDir tmp;
    make_archive(tmp / "src", c.archive_options);
    if (c.spoil) c.spoil(tmp / "src");
    fs::create_directories(tmp / "models" / "es-en");
    // keep.txt marks the previous install, and it must be the only file left after the failed
    // conversion.
    std::ofstream(tmp / "models" / "es-en" / "keep.txt") << "previous";
    try {
      convert_opus_mt(tmp / "src", tmp / "models" / "es-en");
      ADD_FAILURE() << "no error";
    } catch (const ConvertError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Nothing but es-en may remain beside the destination, so any staging folder has to be
    // removed.
    EXPECT_EQ(folder_names(tmp / "models"), std::vector<std::string>{"es-en"});
    EXPECT_EQ(folder_names(tmp / "models" / "es-en"), std::vector<std::string>{"keep.txt"});
  }
}

// A folder with decoder.yml and a model file that holds only its configuration and embeddings of
// `embedding_rows` rows (by default the dim-vocabs counts; one count: shared embeddings, two:
// encoder and decoder ones). The model files are made at build time (see CMakeLists.txt).
void write_config_only(const fs::path& dir, const std::string& vocabs, const std::string& dim_vocabs,
                       const std::string& embedding_rows = "") {
  fs::create_directories(dir);
  std::ofstream(dir / "decoder.yml") << "models:\n  - model.npz\nvocabs: " << vocabs << "\n";
  // The fixture name joins the dim-vocabs and the embedding rows with '|', and then each
  // non-alphanumeric character becomes '_': "[7, 9]" gives "_7__9_", and "[200000000]" with "[5]"
  // gives "_200000000___5_".
  std::string name = embedding_rows.empty() ? dim_vocabs : dim_vocabs + "|" + embedding_rows;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  const fs::path made = fs::path(MARIAN_TEST_ARCHIVES) / "configs" / (name + ".npz");
  // A failed ASSERT returns from this helper only, so the calling test goes on and then fails on
  // the missing files.
  ASSERT_TRUE(fs::exists(made)) << "no model file made for " << name << ": list it in CMakeLists.txt";
  fs::copy_file(made, dir / "model.npz");
}

TEST(LoadVocab, TextVocabularyRules) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> expected;
  };
  // dim-vocabs is 5, so short lists are filled to five with <unusedN> named by index. One extra
  // blank line becomes an empty token, lines beyond the rows are kept, and both CR and CRLF end a
  // line.
  const std::vector<Case> cases = {
      {"final line break", "a\nb\nc\n", {"a", "b", "c", "<unused3>", "<unused4>"}},
      {"no final line break", "a\nb\nc", {"a", "b", "c", "<unused3>", "<unused4>"}},
      {"two final line breaks", "a\nb\nc\n\n", {"a", "b", "c", "", "<unused4>"}},
      {"empty", "", {"<unused0>", "<unused1>", "<unused2>", "<unused3>", "<unused4>"}},
      {"more lines than rows", "a\nb\nc\nd\ne\nf\n", {"a", "b", "c", "d", "e", "f"}},
      {"crlf", "a\r\nb\r\nc\r\n", {"a", "b", "c", "<unused3>", "<unused4>"}},
      {"lone cr", "a\rb\rc", {"a", "b", "c", "<unused3>", "<unused4>"}},
  };
  support::testing::TempDir tmp;
  // Both vocabs entries name the same file, so it gets the single count of 5.
  write_config_only(tmp.path(), "[vocab.txt, vocab.txt]", "[5]");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(tmp / "vocab.txt", std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(load_vocab(tmp / "vocab.txt"), c.expected);
  }
}

TEST(LoadVocab, UpperCaseYmlIsText) {
  support::testing::TempDir tmp;
  write_config_only(tmp.path(), "[VOCAB.YML, VOCAB.YML]", "[3]");
  std::ofstream(tmp / "VOCAB.YML") << "a: 0\n";
  // An upper-case .YML file is read as text: "a: 0" stays one whole token, and the list is filled
  // to the 3 rows.
  EXPECT_EQ(load_vocab(tmp / "VOCAB.YML"), (std::vector<std::string>{"a: 0", "<unused1>", "<unused2>"}));
}

TEST(LoadVocab, YamlVocabularyIsReadByIdWithoutFillers) {
  support::testing::TempDir tmp;
  write_config_only(tmp.path(), "[v.yml, v.yml]", "[10]");
  // Entries are placed by their ids and not by file order. Quoting is undone ('' becomes ', \"
  // becomes ", and a colon inside quotes is kept), and there is no filling up to the 10 rows.
  std::ofstream(tmp / "v.yml") << "\"</s>\": 0\n'it''s': 2\n\"<unk>\": 1\n\"a:b\": 3\n\"q\\\"x\": 4\n";
  EXPECT_EQ(load_vocab(tmp / "v.yml"), (std::vector<std::string>{"</s>", "<unk>", "it's", "a:b", "q\"x"}));
}

TEST(Rows, DimVocabsMustMatchTheEmbeddings) {
  support::testing::TempDir tmp;
  // dim-vocabs claims 200000000 rows while the embeddings have 5, so both calls below must throw.
  write_config_only(tmp.path(), "[v.txt, v.txt]", "[200000000]", "[5]");
  std::ofstream(tmp / "v.txt") << "a\nb\n";
  EXPECT_THROW(rows(tmp / "v.txt"), ConvertError);
  EXPECT_THROW(load_vocab(tmp / "v.txt"), ConvertError);  // before any filling
}

TEST(Rows, SideFollowsTheVocabsList) {
  support::testing::TempDir tmp;
  // The first vocabs entry is the source side and the second the target side. The match is by file
  // name, since the list says dir/src.txt while the test asks for the folder's src.txt.
  write_config_only(tmp.path(), "[dir/src.txt, other/tgt.txt]", "[7, 9]");
  EXPECT_EQ(rows(tmp / "src.txt"), 7);
  EXPECT_EQ(rows(tmp / "tgt.txt"), 9);
  // A file the vocabs list does not name has no side and throws.
  EXPECT_THROW(rows(tmp / "third.txt"), ConvertError);

  support::testing::TempDir same;
  write_config_only(same.path(), "[v.txt, v.txt]", "[7, 9]");
  EXPECT_EQ(rows(same / "v.txt"), 7);  // a file that both entries name is the source side

  support::testing::TempDir single;
  write_config_only(single.path(), "[s.txt, t.txt]", "[4]");
  // A single dim-vocabs count applies to both sides.
  EXPECT_EQ(rows(single / "t.txt"), 4);
}

}  // namespace
}  // namespace inference::marian
