// How every runtime opens the files of a model: for reading, without waiting at any step, and
// only when a plain file of the account its caller names stands at the name (the programs name
// their own account for the data folder and the model cache; tests name any). Whatever else
// stands there is refused with ModelFileRefused, so a pipe never holds a load.
//
//   std::error_code error;
//   support::FileHandle file = inference::open_model_file(path, options.owner, error);  // throws ModelFileRefused
//   if (!file) throw inference::ModelError(path.string() + ": " + error.message());      // missing, unreadable
//
// Thread rules: plain functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "inference/common/errors.h"
#include "support/file_handle.h"

namespace inference {

// The model file at `path`, open for reading; empty with the reason in `error` when it is not
// there (no_such_file_or_directory) or cannot be opened. Throws ModelFileRefused when something
// other than a plain file of `owner`'s stands at the name.
inline support::FileHandle open_model_file(const std::filesystem::path& path, support::Owner owner,
                                           std::error_code& error) {
  std::string stands;
  support::FileHandle file = support::open_to_read(path, owner, error, stands);
  if (!stands.empty()) throw ModelFileRefused(path.string(), stands);
  return file;
}

// The whole model file at `path`, as open_model_file opens it; nullopt with the reason in `error`
// when it is missing, cannot be read, or is longer than `limit` bytes (file_too_large).
inline std::optional<std::string> read_model_file(const std::filesystem::path& path, support::Owner owner,
                                                  std::uint64_t limit, std::error_code& error) {
  support::FileHandle file = open_model_file(path, owner, error);
  if (!file) return std::nullopt;
  support::FileStatus status;
  if ((error = file.status(status))) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(status.size, limit)));  // one block for a large model
  if ((error = file.read_all(bytes, limit))) return std::nullopt;
  return bytes;
}

}  // namespace inference
