#include "inference/marian/model.h"

#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstring>

#include "inference/marian/model_file.h"
#include "inference/marian/translator.h"
#include "support/files.h"
#include "support/format.h"
#include "support/json.h"

namespace inference::marian {
namespace {

constexpr int64_t kMaxPositions = 2048;

std::vector<std::string> read_vocabulary(const std::filesystem::path& path) {
  const auto text = support::read_file(path);
  if (!text) throw TranslatorError(support::format("cannot read %s", path.string()));
  const auto json = support::parse_json(*text);
  if (!json || !json->is_array()) throw TranslatorError(support::format("%s is not a vocabulary", path.string()));
  return json->get<std::vector<std::string>>();
}

uint32_t get_u32(gguf_context* g, const char* key) {
  const auto id = gguf_find_key(g, key);
  if (id < 0) throw TranslatorError(support::format("model.bin has no %s", key));
  return gguf_get_val_u32(g, id);
}

}  // namespace

Vocabulary::Vocabulary(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {
  ids_.reserve(tokens_.size());
  for (size_t i = 0; i < tokens_.size(); ++i) ids_.emplace(tokens_[i], static_cast<int32_t>(i));
  if (auto it = ids_.find("<unk>"); it != ids_.end()) unk_ = it->second;
}

int32_t Vocabulary::id(const std::string& token) const {
  auto it = ids_.find(token);
  return it == ids_.end() ? unk_ : it->second;
}

MarianModel::MarianModel(const std::filesystem::path& folder) {
  const auto path = folder / "model.bin";
  if (!std::filesystem::is_regular_file(path)) throw TranslatorError(support::format("%s missing", path.string()));
  gguf_init_params params{false, &ctx_};
  gguf_context* g = gguf_init_from_file(path.c_str(), params);
  if (!g) throw TranslatorError(support::format("%s cannot be read", path.string()));
  try {
    const auto arch = gguf_find_key(g, model_file::kKeyArchitecture);
    if (arch < 0 || std::string(gguf_get_val_str(g, arch)) != model_file::kArchitecture)
      throw TranslatorError(support::format("%s is not a Marian model", path.string()));
    if (get_u32(g, model_file::kKeyVersion) != model_file::kFormatVersion)
      throw TranslatorError(support::format("%s has an unknown format version", path.string()));
    shape.dim = get_u32(g, model_file::kKeyDim);
    shape.heads = get_u32(g, model_file::kKeyHeads);
    shape.ffn_dim = get_u32(g, model_file::kKeyFfnDim);
    shape.encoder_layers = get_u32(g, model_file::kKeyEncoderLayers);
    shape.decoder_layers = get_u32(g, model_file::kKeyDecoderLayers);
    const auto act = gguf_find_key(g, model_file::kKeyActivation);
    shape.activation = act >= 0 && std::string(gguf_get_val_str(g, act)) == "relu" ? Activation::relu : Activation::swish;
    const auto norm = gguf_find_key(g, model_file::kKeyEmbeddingNorm);
    shape.embedding_norm = norm >= 0 && gguf_get_val_bool(g, norm);
  } catch (...) {
    gguf_free(g);
    ggml_free(ctx_);
    throw;
  }
  gguf_free(g);

  auto tensor = [&](const std::string& name, bool required = true) -> ggml_tensor* {
    ggml_tensor* t = ggml_get_tensor(ctx_, name.c_str());
    if (!t && required) {
      ggml_free(ctx_);
      ctx_ = nullptr;
      throw TranslatorError(support::format("model.bin has no tensor %s", name));
    }
    return t;
  };
  auto linear = [&](const std::string& name) { return Linear{tensor(name + ".w"), tensor(name + ".b")}; };
  auto norm = [&](const std::string& name) { return Norm{tensor(name + ".g"), tensor(name + ".b")}; };
  auto attention = [&](const std::string& name, const std::string& norm_name) {
    return Attention{linear(name + ".q"), linear(name + ".k"), linear(name + ".v"), linear(name + ".o"), norm(norm_name)};
  };
  auto ffn = [&](const std::string& name) { return FeedForward{linear(name + ".1"), linear(name + ".2"), norm(name + "_ln")}; };

  encoder_embeddings = tensor("enc.emb");
  decoder_embeddings = tensor("dec.emb", false);
  if (!decoder_embeddings) decoder_embeddings = encoder_embeddings;
  if (shape.embedding_norm) {
    encoder_embedding_norm = norm("enc.emb_ln");
    decoder_embedding_norm = norm("dec.emb_ln");
  }
  for (int64_t i = 0; i < shape.encoder_layers; ++i) {
    const std::string p = support::format("enc.%lld", (long long)i);
    encoder.push_back({attention(p + ".attn", p + ".attn_ln"), ffn(p + ".ffn")});
  }
  for (int64_t i = 0; i < shape.decoder_layers; ++i) {
    const std::string p = support::format("dec.%lld", (long long)i);
    decoder.push_back({attention(p + ".self", p + ".self_ln"), attention(p + ".cross", p + ".cross_ln"), ffn(p + ".ffn")});
  }
  output.w = tensor("dec.out.w", false);
  if (!output.w) output.w = decoder_embeddings;
  output.b = tensor("dec.out.b");
  for (ggml_tensor* t = ggml_get_first_tensor(ctx_); t; t = ggml_get_next_tensor(ctx_, t)) weight_bytes += ggml_nbytes(t);

  // Sinusoidal positions: sin in the first half, cos in the second, timescales 10000^(2i/dim).
  max_positions = kMaxPositions;
  ggml_init_params extra{ggml_tensor_overhead() + sizeof(float) * size_t(shape.dim * max_positions) + 64, nullptr, false};
  extra_ctx_ = ggml_init(extra);
  positions = ggml_new_tensor_2d(extra_ctx_, GGML_TYPE_F32, shape.dim, max_positions);
  auto* table = static_cast<float*>(positions->data);
  const int64_t half = shape.dim / 2;
  for (int64_t pos = 0; pos < max_positions; ++pos) {
    for (int64_t i = 0; i < half; ++i) {
      const double angle = pos / std::pow(10000.0, 2.0 * i / shape.dim);
      table[pos * shape.dim + i] = static_cast<float>(std::sin(angle));
      table[pos * shape.dim + half + i] = static_cast<float>(std::cos(angle));
    }
  }

  try {
    if (std::filesystem::exists(folder / model_file::kSharedVocabulary)) {
      source_vocab = std::make_unique<Vocabulary>(read_vocabulary(folder / model_file::kSharedVocabulary));
      target_vocab = std::make_unique<Vocabulary>(read_vocabulary(folder / model_file::kSharedVocabulary));
    } else {
      source_vocab = std::make_unique<Vocabulary>(read_vocabulary(folder / model_file::kSourceVocabulary));
      target_vocab = std::make_unique<Vocabulary>(read_vocabulary(folder / model_file::kTargetVocabulary));
    }
    if (target_vocab->size() != static_cast<size_t>(output.b->ne[0]) ||
        source_vocab->size() != static_cast<size_t>(encoder_embeddings->ne[1]))
      throw TranslatorError(support::format("the vocabularies of %s do not match model.bin", folder.string()));
    eos_id = target_vocab->id("</s>");
    if (target_vocab->token(static_cast<size_t>(eos_id)) != "</s>")
      throw TranslatorError(support::format("the target vocabulary of %s has no </s>", folder.string()));
  } catch (...) {
    ggml_free(ctx_);
    ggml_free(extra_ctx_);
    throw;
  }
}

MarianModel::~MarianModel() {
  ggml_free(ctx_);
  ggml_free(extra_ctx_);
}

}  // namespace inference::marian
