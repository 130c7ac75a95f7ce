#include "support/secrets.h"

namespace support {

std::string without_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(secret, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at));
    out.append(BLANKED_SECRET);
    at = found + secret.size();
  }
}

Json json_without_secret(const Json& value, std::string_view secret) {
  if (secret.empty()) return value;
  if (value.is_string()) return without_secret(value.get_ref<const std::string&>(), secret);
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(json_without_secret(item, secret));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [name, item] : value.items()) out[without_secret(name, secret)] = json_without_secret(item, secret);
    return out;
  }
  return value;
}

}  // namespace support
