// The two configuration files of an OPUS-MT archive: "decoder.yml" and the model's own
// "special:model.yml", and the check that the model is a Marian transformer we can run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "inference/marian/model_file.h"

namespace inference::marian {

struct DecoderYml {
  std::vector<std::string> models;
  std::vector<std::string> vocabs;
};

// Reads "decoder.yml" of `folder`; throws ConvertError when it is missing or has no model.
DecoderYml read_decoder_yml(const std::filesystem::path& folder);

// The file that decoder.yml names `name` in the archive folder `folder`; throws ConvertError when
// the name, or a link on its way, leads out of that folder.
std::filesystem::path archive_member(const std::filesystem::path& folder, const std::string& name);

struct MarianConfig {
  std::string yaml;               // the text of "special:model.yml"
  std::vector<int64_t> dim_vocabs;
};

// Reads "special:model.yml" from the .npz model `model_path`.
MarianConfig read_model_yml(const std::filesystem::path& model_path);
// Checks the options of `config` and returns the architecture; throws ConvertError naming the first
// option that we do not support.
ModelShape check_model_config(const MarianConfig& config);

}  // namespace inference::marian
