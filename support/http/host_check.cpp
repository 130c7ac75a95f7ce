/*
 * Decides whether a request's Host and Origin headers name this server under a HostRule, and
 * parses Origin values for that check. Host is split at its last colon and its name compared
 * exactly; a port is read only when the rule sets one. A present, non-empty Origin goes through
 * parse_origin, which lower-cases the scheme and host and strips userinfo and IPv6 brackets; the
 * result must be "http", one of the rule's names, and the rule's port. The file also supplies the
 * anti-framing headers and the Sec-Fetch-Site test.
 */
#include "support/http/host_check.h"

#include <algorithm>
#include <cctype>

namespace support::http {
namespace {

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal port of at most 10 digits (longer ones are refused rather than wrapped).
std::optional<std::uint32_t> read_port(std::string_view text) {
  if (text.empty() || text.size() > 10 || !all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  // Ten digits can exceed 32 bits (up to 9999999999), so the value is clamped to 0xFFFFFFFF. Any
  // value above 65535 still never equals a 16-bit rule port.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

bool is_name(std::string_view host, const HostRule& rule) {
  return std::find(rule.names.begin(), rule.names.end(), host) != rule.names.end();
}

bool port_allowed(std::optional<std::uint32_t> port, const HostRule& rule) {
  // A port that was not written passes, so "localhost" alone matches a rule with port 8765.
  return rule.port == 0 || !port || *port == rule.port;
}

bool host_header_allowed(std::string_view host, const HostRule& rule) {
  // The last colon splits the text, so "localhost:8765" gives "localhost" and "8765". "[::1]:8765"
  // gives "[::1]", brackets kept, which must appear that way in the names.
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return is_name(host, rule);
  std::optional<std::uint32_t> port;
  // With a rule port of 0, the text after the colon is not read, so any port text is accepted.
  if (rule.port != 0) {
    port = read_port(host.substr(colon + 1));
    if (!port) return false;
  }
  return is_name(host.substr(0, colon), rule) && port_allowed(port, rule);
}

}  // namespace

HostRule loopback_rule(std::uint16_t port) { return HostRule{{"127.0.0.1", "localhost"}, port}; }

std::optional<OriginParts> parse_origin(std::string_view origin) {
  const size_t sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const std::string_view scheme = origin.substr(0, sep);
  auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  if (!std::all_of(scheme.begin(), scheme.end(), scheme_char) || !std::isalpha(static_cast<unsigned char>(scheme[0])))
    return std::nullopt;

  std::string_view authority = origin.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host, port_text;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;

  OriginParts parts;
  for (char c : scheme) parts.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  parts.host.reserve(host.size());
  for (char c : host) parts.host.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (!port_text.empty()) {
    parts.port = read_port(port_text);
    if (!parts.port) return std::nullopt;
  }
  return parts;
}

bool names_this_computer(const std::optional<std::string>& host, const std::optional<std::string>& origin,
                         const HostRule& rule) {
  if (!host || !host_header_allowed(*host, rule)) return false;
  if (!origin || origin->empty()) return true;
  const auto parts = parse_origin(*origin);
  if (!parts || parts->scheme != "http" || !is_name(parts->host, rule)) return false;
  return rule.port == 0 || parts->port.value_or(80) == rule.port;
}

Headers framing_refused() {
  return {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'"}};
}

bool from_another_site(const std::optional<std::string>& sec_fetch_site) {
  if (!sec_fetch_site) return false;
  std::string value;
  for (char c : *sec_fetch_site)
    if (c != ' ' && c != '\t') value.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return value == "cross-site" || value == "same-site";
}

}  // namespace support::http
