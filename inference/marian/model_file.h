// "model.bin": a GGUF file holding the architecture under "marian.*" keys and the weights under
// the tensor names below. Matrices are stored as ggml Q8_0 (8-bit integers with one scale per 32
// values) with rows along the input dimension; biases, layer-norm parameters stay float32.
//
//   enc.emb / dec.emb        embeddings [dim, vocab] (dec.emb absent when shared with enc.emb)
//   enc.emb_ln.{g,b}         optional norm after the embeddings (likewise dec.emb_ln)
//   enc.N.attn.{q,k,v,o}.{w,b}, enc.N.attn_ln.{g,b}, enc.N.ffn.{1,2}.{w,b}, enc.N.ffn_ln.{g,b}
//   dec.N.self.*, dec.N.self_ln.*, dec.N.cross.*, dec.N.cross_ln.*, dec.N.ffn.*, dec.N.ffn_ln.*
//   dec.out.w                output projection [dim, vocab] (absent when tied to dec.emb)
//   dec.out.b                output bias [vocab]
#pragma once

#include <cstdint>

namespace inference::marian {

enum class Activation { relu, swish };

// The architecture, as the converter writes it and the runtime needs it.
struct ModelShape {
  int64_t dim = 0;
  int64_t heads = 0;
  int64_t ffn_dim = 0;
  int64_t encoder_layers = 0;
  int64_t decoder_layers = 0;
  Activation activation = Activation::relu;
  bool embedding_norm = false;  // layer normalisation right after the embeddings
};

namespace model_file {

inline constexpr const char* kArchitecture = "marian";
inline constexpr uint32_t kFormatVersion = 1;

inline constexpr const char* kKeyArchitecture = "general.architecture";
inline constexpr const char* kKeyVersion = "marian.format_version";
inline constexpr const char* kKeyDim = "marian.dim";
inline constexpr const char* kKeyHeads = "marian.heads";
inline constexpr const char* kKeyFfnDim = "marian.ffn_dim";
inline constexpr const char* kKeyEncoderLayers = "marian.encoder_layers";
inline constexpr const char* kKeyDecoderLayers = "marian.decoder_layers";
inline constexpr const char* kKeyActivation = "marian.activation";        // "relu" or "swish"
inline constexpr const char* kKeyEmbeddingNorm = "marian.embedding_norm";  // bool
inline constexpr const char* kKeySourceVocabSize = "marian.source_vocab_size";
inline constexpr const char* kKeyTargetVocabSize = "marian.target_vocab_size";
inline constexpr const char* kKeyMarianConfig = "marian.model_yml";        // the original configuration

// Vocabulary files beside model.bin: JSON lists of tokens, position = id.
inline constexpr const char* kSharedVocabulary = "shared_vocabulary.json";
inline constexpr const char* kSourceVocabulary = "source_vocabulary.json";
inline constexpr const char* kTargetVocabulary = "target_vocabulary.json";

}  // namespace model_file
}  // namespace inference::marian
