// Reading a model's custom metadata with clear errors for missing or malformed values.
#pragma once

#include <optional>
#include <string>

#include "inference/onnx/session.h"

namespace inference::onnx {

// The text value of `key`; ModelError when the model has none.
std::string required_text(const Session& session, const std::string& key);
// An integer value: ModelError when it is missing (and no fallback is given) or not an integer.
int metadata_int(const Session& session, const std::string& key, std::optional<int> fallback = std::nullopt);

}  // namespace inference::onnx
