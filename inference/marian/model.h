// A loaded model.bin: the architecture, the weights in a ggml context and the vocabularies.
// Immutable after loading, so any number of translations may read it at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inference/marian/model_file.h"
#include "support/file_handle.h"

struct ggml_context;
struct ggml_tensor;

namespace inference::marian {

struct Linear {
  ggml_tensor* w = nullptr;  // [in, out], Q8_0 or F32
  ggml_tensor* b = nullptr;  // [out]
  bool packed = false;       // w is laid out for the processor's own 8-bit products (packed_q8.h)
};

struct Norm {
  ggml_tensor* g = nullptr;
  ggml_tensor* b = nullptr;
};

struct Attention {
  Linear q, k, v, o;
  Norm norm;
};

struct FeedForward {
  Linear in, out;
  Norm norm;
};

struct EncoderLayer {
  Attention self;
  FeedForward ffn;
};

struct DecoderLayer {
  Attention self, cross;
  FeedForward ffn;
  // The self-attention's query, key and value weights stacked in one matrix [dim, 3 dim], so that
  // each decoding step projects all three in one product.
  Linear self_qkv;
};

class Vocabulary {
 public:
  explicit Vocabulary(std::vector<std::string> tokens);
  size_t size() const { return tokens_.size(); }
  const std::string& token(size_t id) const { return tokens_.at(id); }
  // The id of `token`, or the id of "<unk>" when it is unknown.
  int32_t id(const std::string& token) const;

 private:
  std::vector<std::string> tokens_;
  std::unordered_map<std::string, int32_t> ids_;
  int32_t unk_ = 1;
};

class MarianModel {
 public:
  // Loads the pair folder's files as plain files of `owner`'s, opened without waiting.
  explicit MarianModel(const std::filesystem::path& folder, support::Owner owner = support::Owner::any_account);
  ~MarianModel();
  MarianModel(const MarianModel&) = delete;
  MarianModel& operator=(const MarianModel&) = delete;

  ModelShape shape;
  ggml_tensor* encoder_embeddings = nullptr;
  ggml_tensor* decoder_embeddings = nullptr;
  bool encoder_embeddings_packed = false, decoder_embeddings_packed = false;
  Norm encoder_embedding_norm, decoder_embedding_norm;
  std::vector<EncoderLayer> encoder;
  std::vector<DecoderLayer> decoder;
  Linear output;
  ggml_tensor* positions = nullptr;  // sinusoidal table [dim, max_positions]
  int64_t max_positions = 0;
  std::unique_ptr<Vocabulary> source_vocab, target_vocab;
  int32_t eos_id = 0;
  size_t weight_bytes = 0;

 private:
  void load_tensors(const std::filesystem::path& path);
  void make_positions();
  void stack_self_attention();
  void pack_matrices();
  static void read_vocabularies(const std::filesystem::path& folder, support::Owner owner,
                                std::vector<std::string>& source, std::vector<std::string>& target);
  void set_vocabularies(const std::filesystem::path& folder, std::vector<std::string> source,
                        std::vector<std::string> target);

  std::vector<int64_t> declared_vocab_;  // source and target sizes from the header, when stored
  size_t stored_tensors_ = 0;
  ggml_context* ctx_ = nullptr;
  ggml_context* extra_ctx_ = nullptr;
  ggml_context* stacked_ctx_ = nullptr;
};

}  // namespace inference::marian
