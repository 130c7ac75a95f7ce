// Vocabulary reading of OPUS-MT archives: YAML vocabularies (token: id) and plain token lists,
// the latter filled up to the number of embedding rows the model has for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "inference/marian/convert.h"

namespace inference::marian {

// The vocabulary of `path` as a list of tokens whose position is the token id. A name ending in
// ".yml" or ".yaml" (exact case) is a YAML vocabulary; any other file is one token per line,
// followed by "<unusedN>" fillers up to rows(path).
std::vector<std::string> load_vocab(const std::filesystem::path& path);
// Marian's YAML vocabulary: lines "token: id", tokens possibly quoted; ordered by id.
std::vector<std::string> load_yaml_vocab(const std::filesystem::path& path);
// The number of embedding rows of the vocabulary `path` in the model named by the "decoder.yml"
// beside it.
int64_t rows(const std::filesystem::path& path);

}  // namespace inference::marian
