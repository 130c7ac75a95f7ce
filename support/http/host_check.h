// Does a request name this computer? A page opened from a foreign site (or through a DNS name
// that was rebound to this computer) carries a foreign "Host" or "Origin", and is refused.
//
//   HostRule rule{{"127.0.0.1", "localhost"}, 8765};
//   if (!names_this_computer(host_header, origin_header, rule)) return forbidden();
//
// The host of "Host" (the text before its last colon) must equal one of the names exactly,
// letter case included; when the rule has a port, an explicit port there must equal it. An
// "Origin" that is present and not empty must be an "http" origin whose host, lower-cased and
// without IPv6 brackets, is one of the names, and whose port (80 when not written) is the
// rule's port when the rule has one: a page of this server, and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http/request.h"

namespace support::http {

struct HostRule {
  std::vector<std::string> names;  // e.g. "127.0.0.1", "localhost", or a LAN address
  std::uint16_t port = 0;          // 0: any port
};

// The loopback names of this computer, with `port` (0 for any).
HostRule loopback_rule(std::uint16_t port = 0);

// The parts of an "Origin" (or any absolute URL) that the host check needs.
struct OriginParts {
  std::string scheme;                 // lower-cased
  std::string host;                   // lower-cased, IPv6 brackets removed
  std::optional<std::uint32_t> port;  // when written; values above 65535 are kept to be refused
};

// Parses "scheme://[user@]host[:port][/...]"; nullopt for anything else (for example "null").
std::optional<OriginParts> parse_origin(std::string_view origin);

// The headers that forbid any other page to show an answer inside a frame of its own (where a
// user could be led to click on it unawares).
Headers framing_refused();

// True when the request says it comes from another site ("Sec-Fetch-Site" of "cross-site" or
// "same-site": a page of another port or name). A missing header (an older browser, a program)
// is not counted as foreign; Host and Origin are checked for those.
bool from_another_site(const std::optional<std::string>& sec_fetch_site);

// `host` and `origin` are the header values, nullopt when absent.
bool names_this_computer(const std::optional<std::string>& host, const std::optional<std::string>& origin,
                         const HostRule& rule);

}  // namespace support::http
