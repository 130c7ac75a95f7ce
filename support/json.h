// JSON in the system's wire format: members in insertion order, ", " and ": " separators,
// every character outside ASCII as a \u escape (lower-case hex, surrogate pairs beyond the BMP).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace support {

using Json = nlohmann::ordered_json;

// One-line form: {"a": 1, "b": [1, 2]}.
std::string dump_json(const Json& value);
// Indented form: the opening brace alone on the first line, one member per line indented by
// `indent` blanks per level, a comma at the end of each member's line, [] and {} when empty,
// no line break after the closing brace.
std::string dump_json_indented(const Json& value, int indent = 1);

// Arrays and objects nested deeper than this are refused by parse_json.
inline constexpr int MAX_JSON_DEPTH = 512;

// Parses text; nullopt when it is not JSON or is nested deeper than MAX_JSON_DEPTH.
std::optional<Json> parse_json(const std::string& text);

// Whether a loosely typed value counts as set: true, a non-zero number, a non-empty string, array
// or object. null, false, 0, "" and empty containers do not.
bool truthy(const Json& value);

}  // namespace support
