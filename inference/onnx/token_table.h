// The token table of a transducer ("tokens.txt": one "<symbol> <id>" per line, ids 0..n-1) and the
// text of a token sequence, where "▁" starts a word.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/file_handle.h"

namespace inference::onnx {

class TokenTable {
 public:
  // Reads `path` as a plain file of `owner`'s, without waiting. Throws ModelMissing / ModelError
  // for a missing or malformed file, ModelFileRefused for anything else at the name.
  static TokenTable load(const std::filesystem::path& path, support::Owner owner = support::Owner::any_account);
  static TokenTable from_symbols(std::vector<std::string> symbols);

  size_t size() const { return symbols_.size(); }
  const std::string& symbol(int id) const { return symbols_.at(id); }
  std::optional<int> find(const std::string& symbol) const;

  // The text of `ids`: symbols joined, "▁" turned into a space, control symbols such as "<unk>"
  // or "<|endoftext|>" left out, and the spaces at both ends removed.
  std::string text(const std::vector<int>& ids) const;

 private:
  std::vector<std::string> symbols_;
};

}  // namespace inference::onnx
