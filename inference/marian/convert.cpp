/*
 * Turns a Marian model archive into a model folder. write_pair reads decoder.yml and the model's
 * settings, and checks the vocabularies against the embedding tables. It then reads the npz
 * weights, writes them under their own names into one GGUF file with the settings as metadata,
 * writes the vocabularies as JSON lists and copies the two sentencepiece models. GgufWriter holds
 * each tensor's bytes until write. convert_opus_mt builds the whole folder in a hidden staging
 * folder beside the target, then swaps it in by renames, putting the old folder back if the swap
 * fails.
 */
#include "inference/marian/convert.h"

#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>

#include "inference/marian/model_config.h"
#include "inference/marian/model_file.h"
#include "inference/marian/npz.h"
#include "inference/marian/vocab.h"
#include "support/file_handle.h"
#include "support/files.h"
#include "support/format.h"
#include "support/json.h"
#include "support/log.h"

namespace inference::marian {
namespace fs = std::filesystem;
namespace {

using Arrays = std::map<std::string, NpyArray>;

// Collects converted tensors and writes them as one GGUF file.
class GgufWriter {
 public:
  // The context holds tensor headers only (no_alloc), with room for 1024 of them; the data itself
  // stays in buffers_.
  GgufWriter() : gguf_(gguf_init_empty()) {
    ggml_init_params params{ggml_tensor_overhead() * 1024, nullptr, true};
    ctx_ = ggml_init(params);
  }
  ~GgufWriter() {
    gguf_free(gguf_);
    ggml_free(ctx_);
  }
  gguf_context* gguf() { return gguf_; }

  // `values` is row-major [rows, cols]; stored with ne0 = cols.
  void add(const std::string& name, std::vector<float> values, int64_t rows, int64_t cols, bool quantize) {
    std::vector<uint8_t> data;
    ggml_type type = GGML_TYPE_F32;
    // Only rows made of whole Q8_0 blocks are quantized; a row length that is not a multiple of
    // the block size stays F32, as does everything passed with quantize false, such as biases and
    // norms.
    if (quantize && cols % ggml_blck_size(GGML_TYPE_Q8_0) == 0) {
      type = GGML_TYPE_Q8_0;
      data.resize(ggml_row_size(type, cols) * static_cast<size_t>(rows));
      ggml_quantize_chunk(type, values.data(), data.data(), 0, rows, cols, nullptr);
    } else {
      data.resize(values.size() * sizeof(float));
      std::memcpy(data.data(), values.data(), data.size());
    }
    // ne0 is cols, so a 1-row parameter becomes a plain vector.
    ggml_tensor* t = rows == 1 ? ggml_new_tensor_1d(ctx_, type, cols) : ggml_new_tensor_2d(ctx_, type, cols, rows);
    ggml_set_name(t, name.c_str());
    // The bytes are kept in buffers_ until write; when buffers_ grows, moving an inner vector
    // keeps its heap block, so the pointer handed to gguf stays valid.
    buffers_.push_back(std::move(data));
    gguf_add_tensor(gguf_, t);
    gguf_set_tensor_data(gguf_, name.c_str(), buffers_.back().data());
  }

  // Into a new file private to this user, whatever the umask.
  void write(const fs::path& path) {
    std::error_code error;
    support::FileHandle file = support::FileHandle::open(path, support::OpenAs::create_new, error);
    if (error) throw ConvertError(support::format("cannot write %s: %s", path.string(), error.message()));
    std::FILE* stream = file.into_stream("wb");
    if (!stream) throw ConvertError(support::format("cannot write %s", path.string()));
    // The false asks for the tensor data too, not only the metadata.
    const bool written = gguf_write_to_file_ptr(gguf_, stream, false);
    if (std::fclose(stream) != 0 || !written) throw ConvertError(support::format("cannot write %s", path.string()));
    // Best effort: on disk before the caller moves it into place.
    support::FileHandle again = support::FileHandle::open(path, support::OpenAs::read, error);
    if (!error) (void)again.sync();
  }

 private:
  gguf_context* gguf_;
  ggml_context* ctx_;
  std::vector<std::vector<uint8_t>> buffers_;
};

const NpyArray* find(const Arrays& arrays, const std::string& name) {
  auto it = arrays.find(name);
  return it == arrays.end() ? nullptr : &it->second;
}

// Like find, but a missing weight is an error that names it.
const NpyArray& need(const Arrays& arrays, const std::string& name) {
  if (const auto* a = find(arrays, name)) return *a;
  throw ConvertError(support::format("the model has no weight %s", name));
}

// An unsupported element type becomes an error naming the weight and its dtype.
std::vector<float> floats(const NpyArray& a, const std::string& name) {
  try {
    return a.as_floats();
  } catch (const NpzError&) {
    throw ConvertError(support::format("weight %s has unsupported type %s", name, a.dtype));
  }
}

// A vector parameter of `size` values (Marian stores them as [1, size]).
void add_vector(GgufWriter& out, const Arrays& arrays, const std::string& marian, const std::string& ours, int64_t size) {
  // Only the element count is checked, so [1, 512] and [512] both pass for size 512.
  const auto& a = need(arrays, marian);
  if (a.elements() != size) throw ConvertError(support::format("weight %s has %lld values, expected %lld", marian, (long long)a.elements(), (long long)size));
  out.add(ours, floats(a, marian), 1, size, false);
}

// A Marian matrix [in, out] (x * W), stored transposed so each row holds one output's weights.
void add_matrix(GgufWriter& out, const Arrays& arrays, const std::string& marian, const std::string& ours, int64_t in, int64_t out_dim) {
  const auto& a = need(arrays, marian);
  if (a.shape.size() != 2 || a.shape[0] != in || a.shape[1] != out_dim)
    throw ConvertError(support::format("weight %s has an unexpected shape", marian));
  const auto w = floats(a, marian);
  std::vector<float> t(w.size());
  // With in 2 and out 3, w[0][2] at index 2 moves to t[2][0] at index 4.
  for (int64_t i = 0; i < in; ++i)
    for (int64_t o = 0; o < out_dim; ++o) t[o * in + i] = w[i * out_dim + o];
  // Stored with one row per output, quantized when in allows it.
  out.add(ours, std::move(t), out_dim, in, true);
}

void add_norm(GgufWriter& out, const Arrays& arrays, const std::string& marian, const std::string& ours, int64_t dim) {
  // The _pre names are tried first, and the bias is taken with the same suffix as the scale that
  // was found; when neither scale exists, that is an error.
  for (const char* suffix : {"_pre", ""}) {
    if (find(arrays, marian + "_ln_scale" + suffix)) {
      add_vector(out, arrays, marian + "_ln_scale" + suffix, ours + ".g", dim);
      add_vector(out, arrays, marian + "_ln_bias" + suffix, ours + ".b", dim);
      return;
    }
  }
  throw ConvertError(support::format("the model has no weight %s_ln_scale", marian));
}

void add_attention(GgufWriter& out, const Arrays& arrays, const std::string& marian, const std::string& ours, int64_t dim) {
  // Each of the four projections is a dim x dim matrix with a bias of dim values.
  for (const char* p : {"q", "k", "v", "o"}) {
    add_matrix(out, arrays, marian + "_W" + p, ours + "." + p + ".w", dim, dim);
    add_vector(out, arrays, marian + "_b" + p, ours + "." + p + ".b", dim);
  }
}

void add_ffn(GgufWriter& out, const Arrays& arrays, const std::string& marian, const std::string& ours, int64_t dim, int64_t ffn) {
  add_matrix(out, arrays, marian + "_W1", ours + ".1.w", dim, ffn);
  add_vector(out, arrays, marian + "_b1", ours + ".1.b", ffn);
  add_matrix(out, arrays, marian + "_W2", ours + ".2.w", ffn, dim);
  add_vector(out, arrays, marian + "_b2", ours + ".2.b", dim);
}

// The table is [vocab, dim], stored with ne0 = dim and quantized when dim allows it.
void add_embedding(GgufWriter& out, const NpyArray& a, const std::string& marian, const std::string& ours, int64_t rows, int64_t dim) {
  if (a.shape.size() != 2 || a.shape[0] != rows || a.shape[1] != dim)
    throw ConvertError(support::format("embeddings %s have an unexpected shape", marian));
  out.add(ours, floats(a, marian), rows, dim, true);
}

void write_vocab(const fs::path& path, const std::vector<std::string>& tokens) {
  support::Json list = support::Json::array();
  for (const auto& t : tokens) list.push_back(t);
  try {
    support::write_file_atomic(path, list.dump(), {.owner_only = true});
  } catch (const std::system_error&) {
    throw ConvertError(support::format("cannot write %s", path.string()));
  }
}

void copy_into(const fs::path& from, const fs::path& to) {
  if (!fs::is_regular_file(from)) throw ConvertError(support::format("%s missing", from.string()));
  try {
    support::copy_file_private(from, to);
  } catch (const std::system_error& error) {
    throw ConvertError(support::format("cannot copy %s: %s", from.string(), error.code().message()));
  }
}

// A hidden name in the same parent folder, so the later rename stays within one file system:
// /m/en-de gives /m/.en-de.partial- followed by 8 hex digits.
fs::path sibling(const fs::path& out_dir, const char* what) {
  std::random_device rd;
  return out_dir.parent_path() / support::format(".%s.%s-%08x", out_dir.filename().string(), what, rd());
}

void write_pair(const fs::path& archive_dir, const fs::path& dir) {
  // The first listed model is converted; the first vocabulary is the source and the last is the
  // target, which is the same file when only one is listed.
  const DecoderYml decoder = read_decoder_yml(archive_dir);
  if (decoder.vocabs.empty()) throw ConvertError("decoder.yml names no vocabulary");
  const fs::path model_path = archive_member(archive_dir, decoder.models.front());
  const MarianConfig config = read_model_yml(model_path);
  const ModelShape shape = check_model_config(config);

  const fs::path src_vocab_path = archive_member(archive_dir, decoder.vocabs.front());
  const fs::path tgt_vocab_path = archive_member(archive_dir, decoder.vocabs.back());
  const auto src_vocab = load_vocab(src_vocab_path);
  // When both entries name the same file, the loaded list is reused.
  const auto tgt_vocab = src_vocab_path == tgt_vocab_path ? src_vocab : load_vocab(tgt_vocab_path);

  Arrays arrays;
  try {
    arrays = read_npz(model_path);
  } catch (const NpzError& e) {
    throw ConvertError(e.what());
  }
  const int64_t dim = shape.dim;
  const NpyArray* shared = find(arrays, "Wemb");
  const NpyArray* enc_emb = find(arrays, "encoder_Wemb");
  const NpyArray* dec_emb = find(arrays, "decoder_Wemb");
  // An encoder or decoder table of its own takes the place of the shared Wemb.
  if (!enc_emb) enc_emb = shared;
  if (!dec_emb) dec_emb = shared;
  if (!enc_emb || !dec_emb) throw ConvertError("the model has no embeddings (Wemb)");
  // A table with no shape counts as 0 rows and fails the check below unless the vocabulary is
  // empty too.
  const int64_t src_rows = enc_emb->shape.empty() ? 0 : enc_emb->shape[0];
  const int64_t tgt_rows = dec_emb->shape.empty() ? 0 : dec_emb->shape[0];
  if (static_cast<int64_t>(src_vocab.size()) != src_rows)
    throw ConvertError(support::format("the source vocabulary has %zu tokens but the model has %lld embedding rows",
                                       src_vocab.size(), (long long)src_rows));
  if (static_cast<int64_t>(tgt_vocab.size()) != tgt_rows)
    throw ConvertError(support::format("the target vocabulary has %zu tokens but the model has %lld embedding rows",
                                       tgt_vocab.size(), (long long)tgt_rows));

  GgufWriter out;
  gguf_context* g = out.gguf();
  // The model's shape goes in as metadata, with the Marian settings text kept alongside.
  gguf_set_val_str(g, model_file::KEY_ARCHITECTURE, model_file::ARCHITECTURE);
  gguf_set_val_u32(g, model_file::KEY_VERSION, model_file::FORMAT_VERSION);
  gguf_set_val_u32(g, model_file::KEY_DIM, static_cast<uint32_t>(dim));
  gguf_set_val_u32(g, model_file::KEY_HEADS, static_cast<uint32_t>(shape.heads));
  gguf_set_val_u32(g, model_file::KEY_FFN_DIM, static_cast<uint32_t>(shape.ffn_dim));
  gguf_set_val_u32(g, model_file::KEY_ENCODER_LAYERS, static_cast<uint32_t>(shape.encoder_layers));
  gguf_set_val_u32(g, model_file::KEY_DECODER_LAYERS, static_cast<uint32_t>(shape.decoder_layers));
  gguf_set_val_str(g, model_file::KEY_ACTIVATION, shape.activation == Activation::relu ? "relu" : "swish");
  gguf_set_val_bool(g, model_file::KEY_EMBEDDING_NORM, shape.embedding_norm);
  gguf_set_val_u32(g, model_file::KEY_SOURCE_VOCAB_SIZE, static_cast<uint32_t>(src_rows));
  gguf_set_val_u32(g, model_file::KEY_TARGET_VOCAB_SIZE, static_cast<uint32_t>(tgt_rows));
  gguf_set_val_str(g, model_file::KEY_MARIAN_CONFIG, config.yaml.c_str());

  add_embedding(out, *enc_emb, "encoder embeddings", "enc.emb", src_rows, dim);
  // When both sides use the same table, only enc.emb is written.
  if (dec_emb != enc_emb) add_embedding(out, *dec_emb, "decoder embeddings", "dec.emb", tgt_rows, dim);
  // Embedding norms are required only when the shape says so.
  if (shape.embedding_norm) {
    add_norm(out, arrays, "encoder_emb", "enc.emb_ln", dim);
    add_norm(out, arrays, "decoder_emb", "dec.emb_ln", dim);
  }
  for (int64_t i = 0; i < shape.encoder_layers; ++i) {
    // Marian numbers layers from 1; the file numbers them from 0.
    const std::string m = support::format("encoder_l%lld", (long long)(i + 1));
    const std::string o = support::format("enc.%lld", (long long)i);
    add_attention(out, arrays, m + "_self", o + ".attn", dim);
    add_norm(out, arrays, m + "_self_Wo", o + ".attn_ln", dim);
    add_ffn(out, arrays, m + "_ffn", o + ".ffn", dim, shape.ffn_dim);
    add_norm(out, arrays, m + "_ffn_ffn", o + ".ffn_ln", dim);
  }
  for (int64_t i = 0; i < shape.decoder_layers; ++i) {
    const std::string m = support::format("decoder_l%lld", (long long)(i + 1));
    const std::string o = support::format("dec.%lld", (long long)i);
    add_attention(out, arrays, m + "_self", o + ".self", dim);
    add_norm(out, arrays, m + "_self_Wo", o + ".self_ln", dim);
    add_attention(out, arrays, m + "_context", o + ".cross", dim);
    add_norm(out, arrays, m + "_context_Wo", o + ".cross_ln", dim);
    add_ffn(out, arrays, m + "_ffn", o + ".ffn", dim, shape.ffn_dim);
    add_norm(out, arrays, m + "_ffn_ffn", o + ".ffn_ln", dim);
  }
  // Without an output matrix no dec.out.w is written; a missing output bias becomes tgt_rows
  // zeros.
  if (find(arrays, "decoder_ff_logit_out_W")) add_matrix(out, arrays, "decoder_ff_logit_out_W", "dec.out.w", dim, tgt_rows);
  if (find(arrays, "decoder_ff_logit_out_b")) {
    add_vector(out, arrays, "decoder_ff_logit_out_b", "dec.out.b", tgt_rows);
  } else {
    out.add("dec.out.b", std::vector<float>(static_cast<size_t>(tgt_rows), 0.0f), 1, tgt_rows, false);
  }
  // Frees the npz arrays before writing; the tensors' bytes are already held by out.
  arrays.clear();

  out.write(dir / "model.bin");
  // Identical vocabularies are written once, as the shared file.
  if (src_vocab == tgt_vocab) {
    write_vocab(dir / model_file::SHARED_VOCABULARY, src_vocab);
  } else {
    write_vocab(dir / model_file::SOURCE_VOCABULARY, src_vocab);
    write_vocab(dir / model_file::TARGET_VOCABULARY, tgt_vocab);
  }
  // Both sentencepiece models must be present in the archive; if either is missing, the conversion
  // fails.
  copy_into(archive_dir / "source.spm", dir / "source.spm");
  copy_into(archive_dir / "target.spm", dir / "target.spm");
}

}  // namespace

void convert_opus_mt(const fs::path& archive_dir, const fs::path& out_dir_arg) {
  // Absolute and normalised so that parent_path names a real folder for the staging sibling.
  const fs::path out_dir = fs::absolute(out_dir_arg).lexically_normal();
  try {
    support::create_private_folders(out_dir.parent_path());
  } catch (const fs::filesystem_error&) {
    // The staging folder below cannot be made either, and says why.
  }
  std::error_code ec;
  const fs::path staging = sibling(out_dir, "partial");
  if (!support::create_private_folder(staging, ec)) {
    // create_private_folder returning false without an error is reported as the folder already
    // existing.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    throw ConvertError(support::format("cannot create %s: %s", staging.string(), ec.message()));
  }
  try {
    write_pair(archive_dir, staging);
    // The old folder is moved aside rather than removed, so it can be put back if moving the new
    // one in fails.
    const fs::path old = sibling(out_dir, "old");
    const bool had_old = fs::exists(out_dir);
    if (had_old) {
      fs::rename(out_dir, old, ec);
      if (ec) throw ConvertError(support::format("cannot replace %s: %s", out_dir.string(), ec.message()));
    }
    fs::rename(staging, out_dir, ec);
    if (ec) {
      // The restore's outcome is not checked; the error reported is the failed move.
      if (had_old) fs::rename(old, out_dir, ec);
      throw ConvertError(support::format("cannot move the converted model to %s", out_dir.string()));
    }
    // Removing the set-aside old folder is best effort; a failure leaves it behind as a hidden
    // sibling.
    if (had_old) fs::remove_all(old, ec);
  } catch (...) {
    // Any failure removes the staging folder and passes the exception on.
    fs::remove_all(staging, ec);
    throw;
  }
}

}  // namespace inference::marian
