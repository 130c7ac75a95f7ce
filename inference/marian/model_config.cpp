/*
 * Reads the configuration of a Marian archive and turns the model's own YAML into a ModelShape.
 * read_decoder_yml lists the model and vocabulary names, and archive_member resolves each name to
 * a path that must stay inside the archive folder. read_model_yml pulls "special:model.yml" and
 * dim-vocabs out of the .npz model. check_model_config parses that text again, refuses every
 * option value it does not accept, and returns the dimensions. YAML errors are rethrown as
 * ConvertError.
 */
#include "inference/marian/model_config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>

#include "inference/marian/convert.h"
#include "inference/marian/npz.h"
#include "support/format.h"

namespace inference::marian {
namespace {

// An absent or null key yields the fallback; a node that cannot convert makes as<> throw a YAML
// exception, which check_model_config turns into ConvertError.
std::string text_option(const YAML::Node& config, const char* key, const std::string& fallback) {
  const auto node = config[key];
  if (!node || node.IsNull()) return fallback;
  return node.as<std::string>();
}

// Absent or null counts as false.
bool bool_option(const YAML::Node& config, const char* key) {
  const auto node = config[key];
  return node && !node.IsNull() && node.as<bool>();
}

int64_t int_option(const YAML::Node& config, const char* key, int64_t fallback) {
  const auto node = config[key];
  if (!node || node.IsNull()) return fallback;
  return node.as<int64_t>();
}

[[noreturn]] void unsupported(const std::string& option, const std::string& value) {
  throw ConvertError(support::format("unsupported model option %s: %s", option, value));
}

}  // namespace

DecoderYml read_decoder_yml(const std::filesystem::path& folder) {
  const auto path = folder / "decoder.yml";
  // is_regular_file is false for a directory or a missing path, so both count as missing.
  if (!std::filesystem::is_regular_file(path))
    throw ConvertError(support::format("decoder.yml missing in %s", folder.string()));
  DecoderYml out;
  try {
    const YAML::Node doc = YAML::LoadFile(path.string());
    // Absent lists stay empty; only an empty models list is refused, and vocabs may be empty.
    if (doc["models"]) out.models = doc["models"].as<std::vector<std::string>>();
    if (doc["vocabs"]) out.vocabs = doc["vocabs"].as<std::vector<std::string>>();
  } catch (const YAML::Exception& e) {
    throw ConvertError(support::format("decoder.yml in %s cannot be read: %s", folder.string(), e.what()));
  }
  if (out.models.empty()) throw ConvertError("decoder.yml names no model");
  return out;
}

std::filesystem::path archive_member(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path relative(name);
  std::error_code ec;
  // weakly_canonical resolves links in the parts that exist, so a link pointing outside the folder
  // is seen here. If either call fails, ec stays set and the name is refused.
  const auto root = std::filesystem::weakly_canonical(folder, ec);
  const auto full = ec ? std::filesystem::path() : std::filesystem::weakly_canonical(folder / relative, ec);
  // std::mismatch compares path elements rather than characters, so "/a" is not taken as a prefix
  // of "/ab". Example: folder "/a" with name "../b/x" resolves to "/b/x" and is refused; a name of
  // "." resolves to the folder itself and is refused too.
  const bool inside = !ec && !name.empty() && !relative.is_absolute() &&
                      std::mismatch(root.begin(), root.end(), full.begin(), full.end()).first == root.end() && full != root;
  if (!inside) throw ConvertError(support::format("decoder.yml names %s, outside the archive folder", name));
  return full;
}

MarianConfig read_model_yml(const std::filesystem::path& model_path) {
  if (!std::filesystem::is_regular_file(model_path))
    throw ConvertError(support::format("model file %s missing", model_path.string()));
  NpyArray arr;
  try {
    arr = read_npz_array(model_path, "special:model.yml");
  } catch (const NpzError& e) {
    throw ConvertError(e.what());
  }
  MarianConfig config;
  // An empty array leaves yaml empty; YAML::Load then gives an empty document, and
  // check_model_config later refuses it for lacking a type.
  if (!arr.data.empty()) config.yaml.assign(arr.data.begin(), arr.data.end() - 1);  // drop the terminating byte
  try {
    const YAML::Node doc = YAML::Load(config.yaml);
    // dim-vocabs is optional here; check_model_config refuses the configuration when it is empty.
    if (doc["dim-vocabs"]) config.dim_vocabs = doc["dim-vocabs"].as<std::vector<int64_t>>();
  } catch (const YAML::Exception& e) {
    throw ConvertError(support::format("the model configuration cannot be read: %s", e.what()));
  }
  return config;
}

ModelShape check_model_config(const MarianConfig& marian) {
  YAML::Node config;
  try {
    config = YAML::Load(marian.yaml);
  } catch (const YAML::Exception& e) {
    throw ConvertError(support::format("the model configuration cannot be read: %s", e.what()));
  }
  // Checked after parsing, so malformed YAML is reported ahead of a missing dim-vocabs.
  if (marian.dim_vocabs.empty()) throw ConvertError("the model configuration has no dim-vocabs");
  try {
    const std::string type = text_option(config, "type", "");
    if (type != "transformer") unsupported("type", type);
    // Each default is the one value accepted, so an absent option passes the check.
    const std::string autoreg = text_option(config, "transformer-decoder-autoreg", "self-attention");
    if (autoreg != "self-attention") unsupported("transformer-decoder-autoreg", autoreg);
    if (bool_option(config, "transformer-no-projection")) unsupported("transformer-no-projection", "true");
    if (bool_option(config, "transformer-train-position-embeddings"))
      unsupported("transformer-train-position-embeddings", "true");
    const std::string pre = text_option(config, "transformer-preprocess", "");
    if (!pre.empty()) unsupported("transformer-preprocess", pre);
    const std::string post = text_option(config, "transformer-postprocess", "dan");
    if (post != "dan") unsupported("transformer-postprocess", post);
    const std::string top = text_option(config, "transformer-postprocess-top", "");
    if (!top.empty()) unsupported("transformer-postprocess-top", top);
    // The accepted values combine "d" and "n"; an "n" anywhere turns on embedding_norm further
    // down. Example: "dn" gives a norm, while "d" or "" gives none.
    const std::string emb = text_option(config, "transformer-postprocess-emb", "d");
    if (emb != "" && emb != "d" && emb != "n" && emb != "nd" && emb != "dn")
      unsupported("transformer-postprocess-emb", emb);
    // Any non-empty sequence of tied layers is refused; size() of a scalar node is 0.
    const std::string tied_layers = config["transformer-tied-layers"] && config["transformer-tied-layers"].size() > 0
                                        ? "set" : "";
    if (!tied_layers.empty()) unsupported("transformer-tied-layers", "not empty");
    // The FFN must have depth 2, matching the two linear layers load_tensors binds; a decoder
    // depth of 0 means the same as the encoder.
    if (int_option(config, "transformer-ffn-depth", 2) != 2)
      unsupported("transformer-ffn-depth", text_option(config, "transformer-ffn-depth", ""));
    const int64_t dec_ffn_depth = int_option(config, "transformer-decoder-ffn-depth", 0);
    if (dec_ffn_depth != 0 && dec_ffn_depth != 2)
      unsupported("transformer-decoder-ffn-depth", std::to_string(dec_ffn_depth));
    const int64_t ffn = int_option(config, "transformer-dim-ffn", 0);
    const int64_t dec_ffn = int_option(config, "transformer-decoder-dim-ffn", 0);
    // A decoder FFN width of 0 means the encoder's width; any other value must equal it.
    if (dec_ffn != 0 && dec_ffn != ffn) unsupported("transformer-decoder-dim-ffn", std::to_string(dec_ffn));
    if (bool_option(config, "right-left")) unsupported("right-left", "true");

    ModelShape shape;
    shape.dim = int_option(config, "dim-emb", 0);
    shape.heads = int_option(config, "transformer-heads", 0);
    shape.ffn_dim = ffn;
    shape.encoder_layers = int_option(config, "enc-depth", 0);
    shape.decoder_layers = int_option(config, "dec-depth", 0);
    const std::string act = text_option(config, "transformer-ffn-activation", "swish");
    if (act == "relu") shape.activation = Activation::relu;
    else if (act == "swish") shape.activation = Activation::swish;
    else unsupported("transformer-ffn-activation", act);
    shape.embedding_norm = emb.find('n') != std::string::npos;
    if (shape.dim <= 0) unsupported("dim-emb", std::to_string(shape.dim));
    // Heads must divide the width evenly: dim 512 with 8 heads passes, while 6 heads is refused.
    if (shape.heads <= 0 || shape.dim % shape.heads != 0) unsupported("transformer-heads", std::to_string(shape.heads));
    if (shape.ffn_dim <= 0) unsupported("transformer-dim-ffn", std::to_string(shape.ffn_dim));
    if (shape.encoder_layers <= 0) unsupported("enc-depth", std::to_string(shape.encoder_layers));
    if (shape.decoder_layers <= 0) unsupported("dec-depth", std::to_string(shape.decoder_layers));
    return shape;
  } catch (const YAML::Exception& e) {
    throw ConvertError(support::format("the model configuration cannot be read: %s", e.what()));
  }
}

}  // namespace inference::marian
