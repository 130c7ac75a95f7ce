// Secrets kept out of what a service sends back. A cloud service may echo what it was sent, its
// key included, in an error body or an answer; such text is blanked before it is logged,
// printed or shown on the page.
//
//   throw Error("Gemini 400: " + support::without_secret(body, key));
//   return support::json_without_secret(answer_json, key);
//
// Thread rules: plain functions.
#pragma once

#include <string>
#include <string_view>

#include "support/json.h"

namespace support {

// What a secret is replaced by.
inline constexpr std::string_view BLANKED_SECRET = "[key]";

// `text` with every occurrence of `secret` replaced by BLANKED_SECRET (unchanged when the secret
// is empty).
std::string without_secret(std::string_view text, std::string_view secret);
// Every text inside `value`, member names too, with `secret` blanked: also a secret that came
// back in an escaped form and was decoded.
Json json_without_secret(const Json& value, std::string_view secret);

}  // namespace support
