// Reading the JSON bodies of the page's POST requests and the values in them, with the loose
// conversions the page relies on.
//
//   auto body = parse_body(ex.request().body);      // nullopt: not a JSON object -> 400
//   bool paused = as_flag(*body, "paused");
//   std::string to = as_text(*body, "to");
//   std::optional<std::int64_t> seq = as_integer(*body, "seq", -1);   // nullopt -> 400
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace vorlang::web {

// The body as a JSON object: an empty body is {}; text that is not JSON, not UTF-8 or not an
// object gives nullopt.
std::optional<support::Json> parse_body(const std::string& body);

// True when the key holds true, a non-zero number, a non-empty string, list or object; a missing key is false.
bool as_flag(const support::Json& body, std::string_view key);
// A string unchanged, a number in decimal, true/false as "true"/"false"; missing and null give "".
// Lists and objects give their JSON text.
std::string as_text(const support::Json& body, std::string_view key);
// A number cut toward zero, a string holding a decimal integer (blanks around it allowed),
// true/false as 1/0; `missing` for a missing key; nullopt for anything else (null included).
std::optional<std::int64_t> as_integer(const support::Json& body, std::string_view key, std::int64_t missing);

// A page's id as its event streams file it: at most the first 64 characters, ill-formed
// UTF-8 repaired.
std::string page_id(std::string_view raw);

}  // namespace vorlang::web
