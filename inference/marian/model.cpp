/*
 * Loads a translation model from a pair folder, reading the vocabularies first, then the GGUF
 * header and weights of model.bin, and checking each against the others. The header's architecture
 * keys are copied into `shape` and range-checked, and the header's own tensor data is allocated in
 * `ctx_`. load_tensors then binds every expected weight by name and refuses any leftover tensor.
 * After that, the constructor builds a sinusoidal position table in `extra_ctx_` and copies
 * stacked decoder self-attention weights into `stacked_ctx_`. Only then are 8-bit matrices
 * repacked, so the stacked copies start from the stored layout. Vocabularies are set last, so
 * their sizes can be compared with the embedding rows and the output bias.
 */
#include "inference/marian/model.h"

#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "inference/common/model_file.h"
#include "inference/marian/gguf_keys.h"
#include "inference/marian/model_file.h"
#include "inference/marian/packed_q8.h"
#include "inference/marian/translator.h"
#include "support/format.h"
#include "support/json.h"

namespace inference::marian {
namespace {

// Rows of the position table that make_positions fills; the same value is published as
// max_positions.
constexpr int64_t MAX_POSITIONS = 2048;
constexpr int64_t MAX_DIM = 1 << 16;     // bounds the position table before it is made
// Upper bound for each layer count, checked before any layer vector is filled.
constexpr int64_t MAX_LAYERS = 1 << 10;
// A vocabulary lists some tens of thousands of tokens; far more is no vocabulary of a pair.
constexpr std::uint64_t MAX_VOCABULARY_BYTES = std::uint64_t{64} << 20;

// Weight matrices may be float32 or Q8_0; load_tensors requires float32 for every bias and norm
// vector.
bool is_float_or_q8(const ggml_tensor* t) { return t->type == GGML_TYPE_F32 || t->type == GGML_TYPE_Q8_0; }

// Reads a JSON array of strings in which each token's position is its id; an unreadable file, a
// document that is not an array, or any non-string entry throws TranslatorError naming the file.
std::vector<std::string> read_vocabulary(const std::filesystem::path& path, support::Owner owner) {
  std::error_code error;
  const auto text = read_model_file(path, owner, MAX_VOCABULARY_BYTES, error);
  if (!text) throw TranslatorError(support::format("cannot read %s: %s", path.string(), error.message()));
  const auto json = support::parse_json(*text);
  if (!json || !json->is_array()) throw TranslatorError(support::format("%s is not a vocabulary", path.string()));
  std::vector<std::string> tokens;
  tokens.reserve(json->size());
  for (const auto& entry : *json) {
    if (!entry.is_string())
      throw TranslatorError(support::format("%s: entry %zu is not a token", path.string(), tokens.size()));
    tokens.push_back(entry.get<std::string>());
  }
  return tokens;
}

// Accepts the key only when it exists with type UINT32; an absent key or any other stored type
// throws instead of converting.
uint32_t get_u32(gguf_context* g, const char* key) {
  const auto id = gguf_find_key(g, key);
  if (id < 0 || gguf_get_kv_type(g, id) != GGUF_TYPE_UINT32)
    throw TranslatorError(support::format("model.bin has no whole number %s", key));
  return gguf_get_val_u32(g, id);
}

}  // namespace

// emplace keeps the first id of a repeated token, so id() returns its earliest position; unk_
// keeps its default of 1 unless "<unk>" is listed.
Vocabulary::Vocabulary(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {
  ids_.reserve(tokens_.size());
  for (size_t i = 0; i < tokens_.size(); ++i) ids_.emplace(tokens_[i], static_cast<int32_t>(i));
  if (auto it = ids_.find("<unk>"); it != ids_.end()) unk_ = it->second;
}

int32_t Vocabulary::id(const std::string& token) const {
  auto it = ids_.find(token);
  return it == ids_.end() ? unk_ : it->second;
}

MarianModel::MarianModel(const std::filesystem::path& folder, support::Owner owner) {
  const auto path = folder / "model.bin";
  std::error_code error;
  support::FileHandle file = open_model_file(path, owner, error);
  // A missing file gets its own message; every other open error reports the system error text.
  if (error == std::errc::no_such_file_or_directory)
    throw TranslatorError(support::format("%s missing", path.string()));
  if (!file) throw TranslatorError(support::format("%s cannot be read: %s", path.string(), error.message()));
  // The small files first: one that cannot be read ends the load before the weights are read.
  std::vector<std::string> source_tokens, target_tokens;
  read_vocabularies(folder, owner, source_tokens, target_tokens);
  // Runs on the still-open handle, before it is turned into a stream.
  check_gguf_keys(file, path);
  std::FILE* stream = file.into_stream("rb");
  if (!stream) throw TranslatorError(support::format("%s cannot be read", path.string()));
  // With no_alloc false, gguf allocates the tensor data in ctx_ and reads the weights into it, so
  // ctx_ holds every stored weight once parsing returns.
  gguf_init_params params{false, &ctx_};
  gguf_context* g = gguf_init_from_file_ptr(stream, params);
  // All tensor data has been read by now, so the stream is no longer needed.
  std::fclose(stream);
  if (!g) throw TranslatorError(support::format("%s cannot be read", path.string()));
  // Header errors free both the gguf metadata and the weight context before rethrowing.
  try {
    const auto arch = gguf_find_key(g, model_file::KEY_ARCHITECTURE);
    if (arch < 0 || gguf_get_kv_type(g, arch) != GGUF_TYPE_STRING ||
        std::string(gguf_get_val_str(g, arch)) != model_file::ARCHITECTURE)
      throw TranslatorError(support::format("%s is not a Marian model", path.string()));
    if (get_u32(g, model_file::KEY_VERSION) != model_file::FORMAT_VERSION)
      throw TranslatorError(support::format("%s has an unknown format version", path.string()));
    shape.dim = get_u32(g, model_file::KEY_DIM);
    shape.heads = get_u32(g, model_file::KEY_HEADS);
    shape.ffn_dim = get_u32(g, model_file::KEY_FFN_DIM);
    shape.encoder_layers = get_u32(g, model_file::KEY_ENCODER_LAYERS);
    shape.decoder_layers = get_u32(g, model_file::KEY_DECODER_LAYERS);
    const auto act = gguf_find_key(g, model_file::KEY_ACTIVATION);
    // An absent or non-string activation becomes "", which the next check refuses.
    const std::string activation = act >= 0 && gguf_get_kv_type(g, act) == GGUF_TYPE_STRING ? gguf_get_val_str(g, act) : "";
    if (activation != "relu" && activation != "swish")
      throw TranslatorError(support::format("%s has an unknown activation", path.string()));
    shape.activation = activation == "relu" ? Activation::relu : Activation::swish;
    const auto norm = gguf_find_key(g, model_file::KEY_EMBEDDING_NORM);
    // Absent or non-bool means no norm after the embeddings.
    shape.embedding_norm = norm >= 0 && gguf_get_kv_type(g, norm) == GGUF_TYPE_BOOL && gguf_get_val_bool(g, norm);
    // Every later shape follows from these, so they must make sense before anything is built.
    auto within = [&](int64_t value, int64_t high, const char* key) {
      // Each value must lie in [1, high]; the low bound also refuses zero layers or a zero width.
      if (value < 1 || value > high) throw TranslatorError(support::format("%s: %s %lld is out of range", path.string(), key, (long long)value));
    };
    within(shape.dim, MAX_DIM, model_file::KEY_DIM);
    // Heads are bounded by the width, so dim / heads is at least 1.
    within(shape.heads, shape.dim, model_file::KEY_HEADS);
    within(shape.ffn_dim, MAX_DIM, model_file::KEY_FFN_DIM);
    within(shape.encoder_layers, MAX_LAYERS, model_file::KEY_ENCODER_LAYERS);
    within(shape.decoder_layers, MAX_LAYERS, model_file::KEY_DECODER_LAYERS);
    // Width must split evenly into heads, and must be even because the position table fills halves
    // of dim / 2. Example: dim 512 with 8 heads gives 64 per head; dim 510 with 8 heads is
    // refused.
    if (shape.dim % shape.heads != 0 || shape.dim % 2 != 0)
      throw TranslatorError(support::format("%s: width %lld does not split into %lld heads", path.string(),
                                            (long long)shape.dim, (long long)shape.heads));
    // Both sizes are optional, but a key that is present with a wrong type still throws through
    // get_u32; load_tensors compares them only when both were stored.
    for (const char* key : {model_file::KEY_SOURCE_VOCAB_SIZE, model_file::KEY_TARGET_VOCAB_SIZE})
      if (const auto id = gguf_find_key(g, key); id >= 0) declared_vocab_.push_back(get_u32(g, key));
    // The stored tensor count, which load_tensors compares with the number it actually binds.
    stored_tensors_ = static_cast<size_t>(gguf_get_n_tensors(g));
  } catch (...) {
    gguf_free(g);
    ggml_free(ctx_);
    throw;
  }
  gguf_free(g);

  try {
    // At this point only ctx_ exists, so it is the only context freed.
    load_tensors(path);
  } catch (...) {
    ggml_free(ctx_);
    throw;
  }
  make_positions();
  stack_self_attention();
  // Without packing support, every Linear::packed flag stays false and the matrices keep their
  // stored layout.
  if (packed_q8_supported()) pack_matrices();
  try {
    set_vocabularies(folder, std::move(source_tokens), std::move(target_tokens));
  } catch (...) {
    ggml_free(ctx_);
    ggml_free(extra_ctx_);
    ggml_free(stacked_ctx_);
    throw;
  }
}

// Takes every tensor the header implies, each checked for its shape and type, and refuses a file
// with tensors the header does not account for.
void MarianModel::load_tensors(const std::filesystem::path& path) {
  // Counts each successful lookup; an absent optional tensor is not counted, so a tied tensor is
  // counted once.
  size_t used = 0;
  // ne1 < 0 accepts any positive row count, for embeddings whose vocabulary size the header does
  // not fix; every tensor must be 2-D. An absent optional tensor yields nullptr rather than
  // throwing.
  auto tensor = [&](const std::string& name, int64_t ne0, int64_t ne1, bool matrix, bool required = true) -> ggml_tensor* {
    ggml_tensor* t = ggml_get_tensor(ctx_, name.c_str());
    if (!t) {
      if (required) throw TranslatorError(support::format("%s has no tensor %s", path.string(), name));
      return nullptr;
    }
    ++used;
    weight_bytes += ggml_nbytes(t);
    const bool shape_ok = t->ne[0] == ne0 && (ne1 < 0 ? t->ne[1] > 0 : t->ne[1] == ne1) && t->ne[2] == 1 && t->ne[3] == 1;
    const bool type_ok = matrix ? is_float_or_q8(t) : t->type == GGML_TYPE_F32;
    if (!shape_ok || !type_ok)
      throw TranslatorError(support::format("%s: tensor %s [%lld, %lld] %s does not match the header", path.string(), name,
                                            (long long)t->ne[0], (long long)t->ne[1], ggml_type_name(t->type)));
    return t;
  };
  const int64_t dim = shape.dim;
  auto linear = [&](const std::string& name, int64_t in, int64_t out) {
    // The weight is [in, out] and may be 8-bit; the bias is [out] and must be float32.
    return Linear{tensor(name + ".w", in, out, true), tensor(name + ".b", out, 1, false)};
  };
  auto norm = [&](const std::string& name) { return Norm{tensor(name + ".g", dim, 1, false), tensor(name + ".b", dim, 1, false)}; };
  auto attention = [&](const std::string& name, const std::string& norm_name) {
    return Attention{linear(name + ".q", dim, dim), linear(name + ".k", dim, dim), linear(name + ".v", dim, dim),
                     linear(name + ".o", dim, dim), norm(norm_name)};
  };
  auto ffn = [&](const std::string& name) {
    // The norm name takes a suffix, e.g. "enc.0.ffn" has its norm at "enc.0.ffn_ln".
    return FeedForward{linear(name + ".1", dim, shape.ffn_dim), linear(name + ".2", shape.ffn_dim, dim), norm(name + "_ln")};
  };

  encoder_embeddings = tensor("enc.emb", dim, -1, true);
  decoder_embeddings = tensor("dec.emb", dim, -1, true, false);
  // When dec.emb is absent, the decoder shares enc.emb, and target_rows then equals the source
  // vocabulary size.
  if (!decoder_embeddings) decoder_embeddings = encoder_embeddings;
  const int64_t target_rows = decoder_embeddings->ne[1];
  if (shape.embedding_norm) {
    // With the flag set, both embedding norms are required.
    encoder_embedding_norm = norm("enc.emb_ln");
    decoder_embedding_norm = norm("dec.emb_ln");
  }
  for (int64_t i = 0; i < shape.encoder_layers; ++i) {
    const std::string p = support::format("enc.%lld", (long long)i);
    // Layer 3 of the encoder reads names such as "enc.3.attn.q.w" and "enc.3.attn_ln.g".
    encoder.push_back({attention(p + ".attn", p + ".attn_ln"), ffn(p + ".ffn")});
  }
  for (int64_t i = 0; i < shape.decoder_layers; ++i) {
    const std::string p = support::format("dec.%lld", (long long)i);
    decoder.push_back({attention(p + ".self", p + ".self_ln"), attention(p + ".cross", p + ".cross_ln"), ffn(p + ".ffn")});
  }
  output.w = tensor("dec.out.w", dim, target_rows, true, false);
  // Without dec.out.w, the output projection is tied to the decoder embeddings; dec.out.b is
  // always required, with target_rows entries.
  if (!output.w) output.w = decoder_embeddings;
  output.b = tensor("dec.out.b", target_rows, 1, false);
  // The vocabulary sizes are compared only when the header stored both of them.
  if (declared_vocab_.size() == 2 &&
      (declared_vocab_[0] != encoder_embeddings->ne[1] || declared_vocab_[1] != target_rows))
    throw TranslatorError(support::format("%s: the vocabulary sizes do not match the embeddings", path.string()));
  // A stored tensor that no lookup asked for leaves used below the stored count. For example,
  // "enc.6.attn.q.w" in a file that declares six encoder layers is refused here.
  if (stored_tensors_ != used)
    throw TranslatorError(support::format("%s holds %zu tensors where its header implies %zu", path.string(), stored_tensors_, used));
}

void MarianModel::make_positions() {
  // Sinusoidal positions: sin in the first half, cos in the second, timescales 10000^(2i/dim).
  max_positions = MAX_POSITIONS;
  // Sized for one tensor header plus dim × 2048 floats; for dim 512 that is 4,194,304 bytes of
  // data plus 64 bytes of slack.
  ggml_init_params extra{ggml_tensor_overhead() + sizeof(float) * size_t(shape.dim * max_positions) + 64, nullptr, false};
  extra_ctx_ = ggml_init(extra);
  positions = ggml_new_tensor_2d(extra_ctx_, GGML_TYPE_F32, shape.dim, max_positions);
  auto* table = static_cast<float*>(positions->data);
  const int64_t half = shape.dim / 2;
  for (int64_t pos = 0; pos < max_positions; ++pos) {
    for (int64_t i = 0; i < half; ++i) {
      // Example with dim 4 and pos 1: i 0 gives angle 1 (sin into column 0, cos into column 2),
      // and i 1 gives angle 1/100 (columns 1 and 3).
      const double angle = pos / std::pow(10000.0, 2.0 * i / shape.dim);
      table[pos * shape.dim + i] = static_cast<float>(std::sin(angle));
      table[pos * shape.dim + half + i] = static_cast<float>(std::cos(angle));
    }
  }

}

// Copies each decoder layer's query, key and value weights into one matrix; the rows of the
// product are then the three projections one after the other.
void MarianModel::stack_self_attention() {
  // Counts all three weights and biases of every layer, including layers later skipped for mixed
  // types, plus two tensor headers and alignment per layer.
  size_t bytes = 0;
  for (const auto& layer : decoder) {
    for (const Linear* l : {&layer.self.q, &layer.self.k, &layer.self.v}) bytes += ggml_nbytes(l->w) + ggml_nbytes(l->b);
    bytes += 2 * ggml_tensor_overhead() + 2 * GGML_MEM_ALIGN;
  }
  ggml_init_params params{bytes + 64, nullptr, false};
  stacked_ctx_ = ggml_init(params);
  for (auto& layer : decoder) {
    const Attention& a = layer.self;
    // Weights of mixed stored types do not stack: such a layer keeps three products.
    const ggml_type type = a.q.w->type == a.k.w->type && a.k.w->type == a.v.w->type ? a.q.w->type : GGML_TYPE_COUNT;
    if (type == GGML_TYPE_COUNT) continue;
    // Because ggml lays rows out one after another, copying q, k and v back to back puts rows
    // 0..dim-1 from q, dim..2dim-1 from k and 2dim..3dim-1 from v. A skipped layer keeps a null
    // self_qkv.w, which pack() treats as not packable.
    layer.self_qkv.w = ggml_new_tensor_2d(stacked_ctx_, type, shape.dim, 3 * shape.dim);
    layer.self_qkv.b = ggml_new_tensor_1d(stacked_ctx_, GGML_TYPE_F32, 3 * shape.dim);
    auto* w = static_cast<char*>(layer.self_qkv.w->data);
    auto* b = static_cast<char*>(layer.self_qkv.b->data);
    for (const Linear* l : {&a.q, &a.k, &a.v}) {
      std::memcpy(w, l->w->data, ggml_nbytes(l->w));
      std::memcpy(b, l->b->data, ggml_nbytes(l->b));
      w += ggml_nbytes(l->w);
      b += ggml_nbytes(l->b);
    }
  }
}

// Rearranges every 8-bit matrix that can be, once each (tied matrices appear more than once).
void MarianModel::pack_matrices() {
  // Remembers the tensors already rearranged. A tied tensor such as enc.emb used as the output
  // weight is packed once, yet every Linear that refers to it is flagged as packed.
  std::unordered_set<ggml_tensor*> packed;
  auto pack = [&](ggml_tensor* w) {
    // Returns whether w can be packed; this is true even when it was already packed through
    // another reference.
    if (!w || !can_pack_q8(w)) return false;
    if (packed.insert(w).second) pack_q8(w);
    return true;
  };
  auto pack_linear = [&](Linear& l) { l.packed = pack(l.w); };
  for (auto& layer : encoder)
    for (Linear* l : {&layer.self.q, &layer.self.k, &layer.self.v, &layer.self.o, &layer.ffn.in, &layer.ffn.out}) pack_linear(*l);
  for (auto& layer : decoder)
    for (Linear* l : {&layer.self.q, &layer.self.k, &layer.self.v, &layer.self.o, &layer.cross.q, &layer.cross.k,
                      &layer.cross.v, &layer.cross.o, &layer.ffn.in, &layer.ffn.out, &layer.self_qkv})
      pack_linear(*l);
  pack_linear(output);
  encoder_embeddings_packed = pack(encoder_embeddings);
  decoder_embeddings_packed = pack(decoder_embeddings);
}

void MarianModel::read_vocabularies(const std::filesystem::path& folder, support::Owner owner,
                                    std::vector<std::string>& source, std::vector<std::string>& target) {
  // A shared vocabulary is used when anything stands at its name, so a pipe there is refused rather
  // than passed over for the other layout.
  if (support::status_no_follow(folder / model_file::SHARED_VOCABULARY)) {
    source = read_vocabulary(folder / model_file::SHARED_VOCABULARY, owner);
    // Both directions use the same list, copied.
    target = source;
  } else {
    source = read_vocabulary(folder / model_file::SOURCE_VOCABULARY, owner);
    target = read_vocabulary(folder / model_file::TARGET_VOCABULARY, owner);
  }
}

void MarianModel::set_vocabularies(const std::filesystem::path& folder, std::vector<std::string> source,
                                   std::vector<std::string> target) {
  source_vocab = std::make_unique<Vocabulary>(std::move(source));
  target_vocab = std::make_unique<Vocabulary>(std::move(target));
  // Target size must equal the output bias length, which is the decoder's row count; source size
  // must equal the encoder embedding rows.
  if (target_vocab->size() != static_cast<size_t>(output.b->ne[0]) ||
      source_vocab->size() != static_cast<size_t>(encoder_embeddings->ne[1]))
    throw TranslatorError(support::format("the vocabularies of %s do not match model.bin", folder.string()));
  eos_id = target_vocab->id("</s>");
  // id() falls back to the <unk> id, so comparing the token back detects a vocabulary without
  // "</s>".
  if (target_vocab->token(static_cast<size_t>(eos_id)) != "</s>")
    throw TranslatorError(support::format("the target vocabulary of %s has no </s>", folder.string()));
}

MarianModel::~MarianModel() {
  ggml_free(ctx_);
  ggml_free(extra_ctx_);
  ggml_free(stacked_ctx_);
}

}  // namespace inference::marian
