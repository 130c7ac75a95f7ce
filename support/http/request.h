// One HTTP request as the server read it, handed to a handler through its Exchange.
//
//   if (auto origin = request.header("Origin")) ...   // header names match in any letter case
//   if (request.target == "/ping") ...                // path and query exactly as sent
//   std::string page = query_value(request.target, "page").value_or("");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // path and query string, exactly as sent (not decoded)
  Headers headers;     // in the order sent
  std::string body;

  // The first value of the header `name` (any letter case); nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// The first value of `key` in the query string of `target` (after its first "?"), in the usual
// form encoding: pairs split at "&", "+" read as a blank, percent escapes decoded (an invalid
// escape is kept as written). A key without a value, or with an empty one, counts as absent.
// The value is the decoded bytes; they need not be valid UTF-8.
std::optional<std::string> query_value(std::string_view target, std::string_view key);

// ASCII comparison without regard to letter case, as header names are compared.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace support::http
