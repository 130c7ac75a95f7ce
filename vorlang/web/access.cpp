#include "vorlang/web/access.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "support/file_handle.h"
#include "support/files.h"
#include "support/http/constant_time.h"
#include "support/log.h"

namespace vorlang::web {
namespace {

constexpr std::size_t TOKEN_DIGITS = 64;

bool looks_like_token(std::string_view text) {
  return text.size() == TOKEN_DIGITS &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of the cookie `name` in a "Cookie" header ("a=1; b=2").
std::optional<std::string> cookie_value(const std::string& header, const std::string& name) {
  std::string_view rest = header;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view pair = trim(rest.substr(0, end));
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && trim(pair.substr(0, equals)) == name)
      return std::string(trim(pair.substr(equals + 1)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

std::string new_access_token() {
  unsigned char bytes[TOKEN_DIGITS / 2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random bytes for the access token");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(HEX[b >> 4]);
    token.push_back(HEX[b & 15]);
  }
  return token;
}

void save_access_token(const std::filesystem::path& data, const std::string& token) {
  support::AtomicWriteOptions options;
  options.owner_only = true;
  support::write_file_atomic(data / ACCESS_TOKEN_FILE, token + "\n", options);
}

std::string lasting_access_token(const std::filesystem::path& data) {
  const std::filesystem::path file = data / ACCESS_TOKEN_FILE;
  if (auto saved = read_access_token(data)) {
    // One an older version left readable by others becomes private.
    if (const std::error_code error = support::make_private(file))
      throw std::system_error(error, "cannot make " + file.string() + " private");
    return *saved;
  }
  const std::string token = new_access_token();
  // Never over a token that another start saved meanwhile: both starts then use that one.
  support::AtomicWriteOptions options;
  options.owner_only = true;
  options.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const std::error_code error = support::rename_no_replace(from, to)) throw std::system_error(error);
  };
  try {
    support::write_file_atomic(file, token + "\n", options);
    return token;
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::file_exists) throw;
  }
  if (auto saved = read_access_token(data)) return *saved;
  // What stands there is no token (damaged, or emptied): this one replaces it.
  save_access_token(data, token);
  return token;
}

namespace {

// Only the user's own plain file holds the token: a link, a pipe or another account's file
// would let whoever planted it open the page. Far above one token and its line end.
support::OwnFile read_token_file(const std::filesystem::path& data) {
  return support::read_own_file(data / ACCESS_TOKEN_FILE, 4096);
}

// The token the file's first line holds; nullopt when it holds none.
std::optional<std::string> token_in(const std::string& text) {
  std::string token(trim(std::string_view(text).substr(0, text.find('\n'))));
  if (!looks_like_token(token)) return std::nullopt;
  return token;
}

}  // namespace

std::optional<std::string> read_access_token(const std::filesystem::path& data) {
  const support::OwnFile read = read_token_file(data);
  if (!read.refused.empty())
    support::log::warning("page token: %s is not read: %s", (data / ACCESS_TOKEN_FILE).string(), read.refused);
  if (!read.bytes) return std::nullopt;
  return token_in(*read.bytes);
}

TokenFileSeen keep_access_token(const std::filesystem::path& data, const std::string& token) {
  using Held = TokenFileSeen::Held;
  const support::OwnFile read = read_token_file(data);
  TokenFileSeen seen;
  if (read.bytes) {
    const std::optional<std::string> saved = token_in(*read.bytes);
    if (saved == token) return seen;
    seen.held = saved ? Held::another_token : Held::no_token;
  } else if (read.missing()) {
    seen.held = Held::nothing;
  } else {
    seen.held = Held::unreadable;
    seen.reason = read.refused.empty() ? read.error.message() : read.refused;
  }
  save_access_token(data, token);
  return seen;
}

std::string address_with_token(int port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?" + ACCESS_TOKEN_PARAMETER + "=" + token;
}

std::string access_cookie_name(const support::http::Request& request) {
  // The server has checked "Host" already: a loopback name with its own port, or without one.
  const std::string host = request.header("Host").value_or("");
  const std::size_t colon = host.rfind(':');
  const std::string port = colon == std::string::npos ? "80" : host.substr(colon + 1);
  return "rirazozadez-" + port;
}

Access check_access(const support::http::Request& request, const std::string& token) {
  if (request.method == "GET" && request.target == "/ping") return Access::allowed;
  // The page has one address, "/": with a query it is an address with a token (the opened one, an
  // old one, one with more after it), which only moves the browser on to "/".
  const bool page_with_query = request.method == "GET" && path_of(request.target) == "/" && request.target != "/";
  // The token in the address is for the opened page only; everything after it carries the cookie.
  // It is welcomed whatever cookie the browser already holds: every start prints and opens the
  // same address, in a browser that keeps the cookie of an earlier tab or an earlier start.
  if (page_with_query) {
    const auto given = support::http::query_value(request.target, ACCESS_TOKEN_PARAMETER);
    if (given && support::http::equal_constant_time(*given, token)) return Access::welcome;
  }
  if (const auto cookie = request.header("Cookie")) {
    const auto value = cookie_value(*cookie, access_cookie_name(request));
    if (value && support::http::equal_constant_time(*value, token))
      return page_with_query ? Access::to_clean_address : Access::allowed;
  }
  return Access::refused;
}

support::http::Headers clean_address_headers() {
  return {{"Location", "/"}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}};
}

support::http::Headers welcome_headers(const support::http::Request& request, const std::string& token) {
  support::http::Headers headers{
      {"Set-Cookie", access_cookie_name(request) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict"}};
  for (auto& header : clean_address_headers()) headers.push_back(std::move(header));
  return headers;
}

}  // namespace vorlang::web
