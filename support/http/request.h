// One HTTP request as the server read it, handed to a handler through its Exchange.
//
//   if (auto origin = request.header("Origin")) ...   // header names match in any letter case
//   if (request.target == "/ping") ...                // path and query exactly as sent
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

// ASCII comparison without regard to letter case, as header names are compared.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace support::http
