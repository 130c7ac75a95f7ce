/*
 * Reads a model's custom metadata through Session::metadata. A missing key, or a value that is not
 * a whole integer, becomes a ModelError naming the model file and the key.
 */
#include "inference/onnx/metadata.h"

#include <charconv>

#include "support/format.h"

namespace inference::onnx {

std::string required_text(const Session& session, const std::string& key) {
  auto value = session.metadata(key);
  if (!value) {
    throw ModelError(support::format("model file %s lacks the metadata \"%s\"", session.path().string(), key));
  }
  return *value;
}

int metadata_int(const Session& session, const std::string& key, std::optional<int> fallback) {
  auto value = session.metadata(key);
  if (!value) {
    if (fallback) return *fallback;
    // required_text throws here because the key is absent, so control never reaches the parsing
    // below with an empty value.
    required_text(session, key);  // throws the missing-key error
  }
  // from_chars accepts only an optional minus sign followed by digits. Leading spaces, a plus
  // sign, trailing text such as "12 ", or a value outside int's range all fail the check below.
  int result = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, result);
  if (ec != std::errc() || ptr != end) {
    throw ModelError(support::format("model file %s has metadata \"%s\" = \"%s\", not an integer",
                                     session.path().string(), key, *value));
  }
  return result;
}

}  // namespace inference::onnx
