#include "support/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/utf8.h"

namespace support {
namespace {

void append_escaped_codepoint(std::string& out, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
  out += buffer;
}

void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) append_escaped_codepoint(out, c);
          else out += static_cast<char>(c);
      }
      continue;
    }
    // Ill-formed bytes become U+FFFD, as every reader of these files decodes them.
    unsigned cp = utf8::next(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_escaped_codepoint(out, 0xD800 + (cp >> 10));
      append_escaped_codepoint(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_escaped_codepoint(out, cp);
    }
  }
  out += '"';
}

void append_number(std::string& out, const Json& value) {
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isnan(d)) { out += "NaN"; return; }
    if (std::isinf(d)) { out += d > 0 ? "Infinity" : "-Infinity"; return; }
  }
  // Only non-finite floats return early above; integers and finite floats all go through dump.
  out += value.dump();  // shortest round-trip form, "1.0" for whole floats
}

void write(std::string& out, const Json& value, int indent, int depth) {
  // A negative indent means one line. With indent 2, {"a": [1]} puts "{", then "a": [ after two
  // spaces, 1 after four, ] after two, and "}" each on its own line.
  std::string newline_pad = indent < 0 ? "" : "\n" + std::string(static_cast<size_t>(indent * (depth + 1)), ' ');
  std::string close_pad = indent < 0 ? "" : "\n" + std::string(static_cast<size_t>(indent * depth), ' ');
  // The indented form follows each comma with a newline, so no space is needed after it.
  const char* item_sep = indent < 0 ? ", " : ",";
  if (value.is_object()) {
    if (value.empty()) { out += "{}"; return; }
    out += '{';
    bool first = true;
    // Keys come out in the Json's own iteration order, and ": " follows each key in both forms.
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += item_sep;
      first = false;
      out += newline_pad;
      append_string(out, it.key());
      out += ": ";
      write(out, it.value(), indent, depth + 1);
    }
    out += close_pad + '}';
  } else if (value.is_array()) {
    if (value.empty()) { out += "[]"; return; }
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += item_sep;
      first = false;
      out += newline_pad;
      write(out, item, indent, depth + 1);
    }
    out += close_pad + ']';
  } else if (value.is_string()) {
    append_string(out, value.get_ref<const std::string&>());
  } else if (value.is_number()) {
    append_number(out, value);
  } else if (value.is_boolean()) {
    out += value.get<bool>() ? "true" : "false";
  } else {
    out += "null";
  }
}

}  // namespace

std::string dump_json(const Json& value) {
  std::string out;
  write(out, value, -1, 0);
  return out;
}

std::string dump_json_indented(const Json& value, int indent) {
  std::string out;
  write(out, value, indent, 0);
  return out;
}

namespace {

// The deepest nesting of arrays and objects in `text`, counted outside strings; it stops
// counting once past `limit`.
int nesting_depth(const std::string& text, int limit) {
  // Brackets inside strings are skipped, escaped quotes included, so in ["[\"", {}] the deepest
  // level is 2.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Stopping once past the limit means deep input is not scanned further; the caller only
      // compares the result with the limit.
      if (deepest > limit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<Json> parse_json(const std::string& text) {
  // Copying, comparing and writing a value all recurse, so nesting is bounded on the way in.
  if (nesting_depth(text, MAX_JSON_DEPTH) > MAX_JSON_DEPTH) return std::nullopt;
  // The false argument makes a parse failure come back as a discarded value instead of a throw.
  auto value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Null, zero, empty strings and empty containers are false. -0.0 compares equal to 0.0 and so is
// false, while NaN is unequal to 0.0 and so is true.
bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return false;
  }
}

}  // namespace support
