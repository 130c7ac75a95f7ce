/*
 * Reads a POST body as a JSON object and single members from it with loose conversions. Every
 * reader goes through member(), so a body that is not an object, or lacks the key, reads as
 * missing. as_integer takes booleans, integers within int64, truncated floats and signed decimal
 * strings, and gives nullopt when a value is out of range or unreadable. page_id bounds and
 * repairs a page's id.
 */
#include "vorlang/web/request_values.h"

#include <cmath>
#include <limits>

#include "support/text.h"
#include "support/utf8.h"

namespace vorlang::web {
namespace {

constexpr std::size_t PAGE_ID_CHARS = 64;

const support::Json* member(const support::Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// Parses an optional sign and at most 18 digits by hand, so value * 10 + digit stays below 10^18
// and cannot overflow int64. Example: " -42 " strips to "-42" and gives -42; "4.0", "1e3" or a
// lone "-" give nullopt.
std::optional<std::int64_t> integer_from_text(std::string_view raw) {
  const std::string stripped = support::text::strip(raw);
  std::string_view text = stripped;
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 18) return std::nullopt;  // 18 digits always fit
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<support::Json> parse_body(const std::string& body) {
  // An empty body counts as {}, so a route whose fields are all optional accepts a POST with no
  // body.
  if (body.empty()) return support::Json::object();
  auto parsed = support::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

bool as_flag(const support::Json& body, std::string_view key) {
  const auto* value = member(body, key);
  return value && support::truthy(*value);
}

std::string as_text(const support::Json& body, std::string_view key) {
  const auto* value = member(body, key);
  if (!value || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  return support::dump_json(*value);
}

std::optional<std::int64_t> as_integer(const support::Json& body, std::string_view key, std::int64_t missing) {
  const auto* value = member(body, key);
  if (!value) return missing;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  // An unsigned value above the int64 maximum, such as 2^63, is refused rather than cast to a
  // negative number.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2. NaN, infinity and anything at or
    // beyond 9.2e18 give nullopt, so the cast below stays within int64.
    const double d = std::trunc(value->get<double>());
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value->is_string()) return integer_from_text(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::string page_id(std::string_view raw) {
  return support::utf8::cut(support::utf8::repair(raw), PAGE_ID_CHARS);
}

}  // namespace vorlang::web
