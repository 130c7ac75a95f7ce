#include "vorlang/web/page_server.h"

#include <atomic>
#include <memory>
#include <system_error>

#include "platforms/platform.h"
#include "platforms/power.h"
#include "support/files.h"
#include "support/log.h"
#include "vorlang/web/access.h"
#include "vorlang/web/routes.h"

namespace vorlang::web {

namespace {

// What a browser shows when it comes without the token (an address typed by hand, another
// account): how to reach the page the right way.
constexpr const char* NO_TOKEN_PAGE =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>403 Forbidden</title></head><body>"
    "<h1>403 Forbidden</h1><p>This page opens from the program itself. Start rirazozadez again: it opens "
    "the page of the running copy, with the access token that only your account can read.</p>"
    "<p>Or open the address the program printed when it started, the one that ends in "
    "<code>?token=</code> and 64 letters and digits.</p></body></html>\n";

// The one route every request may take without the token.
bool is_ping(const support::http::Request& request) { return request.method == "GET" && request.target == "/ping"; }

// What was written again, and why, for the log.
std::string written_again(const TokenFileSeen& seen) {
  const std::string file = ACCESS_TOKEN_FILE;
  switch (seen.held) {
    case TokenFileSeen::Held::this_token: return "";
    case TokenFileSeen::Held::nothing: return file + " was gone; written again";
    case TokenFileSeen::Held::another_token:
      // A token of the user's own choice is taken by the next start while no copy runs.
      return file + " held a token other than this copy's; written again with this copy's (change it while no " +
             "copy runs)";
    case TokenFileSeen::Held::no_token: return file + " held no token; written again with this copy's";
    case TokenFileSeen::Held::unreadable:
      return file + " could not be read (" + seen.reason + "); written again with this copy's";
  }
  return "";
}

// A second start reads the token file just after its "/ping", so the file must hold this copy's
// token by the time the answer leaves. A failure is told once: every later ping would repeat it.
void keep_token_file(const PageServer& parts, std::atomic<bool>& told) {
  try {
    const TokenFileSeen seen = keep_access_token(parts.token_folder, parts.token);
    // A file that is not this user's own, or cannot be read, may be planted: worth a warning.
    if (seen.held == TokenFileSeen::Held::unreadable)
      support::log::warning("page: %s", written_again(seen));
    else if (seen.held != TokenFileSeen::Held::this_token)
      support::log::info("page: %s", written_again(seen));
  } catch (const std::exception& e) {
    if (!told.exchange(true))
      support::log::warning("page: %s cannot be written again (%s): a second start cannot open this page",
                            std::string(ACCESS_TOKEN_FILE), std::string(e.what()));
  }
}

}  // namespace

std::string read_page(const std::filesystem::path& file) {
  auto bytes = support::read_file(file);
  if (!bytes) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot read " + file.string());
  return std::move(*bytes);
}

support::http::ServerOptions page_server_options(std::uint16_t port) {
  support::http::ServerOptions options;
  options.name = "web";
  options.address = "127.0.0.1";
  options.port = port;
  options.reuse_address = platforms::REUSE_ADDRESS;
  options.before_bind = [](std::intptr_t socket) { platforms::exclusive_port(static_cast<int>(socket)); };
  options.host_rule = support::http::loopback_rule(port);
  options.headers = support::http::framing_refused();
  return options;
}

support::http::Server::Handler page_routes(const PageServer& parts) {
  auto router = std::make_shared<support::http::Router>();
  add_get_routes(*router, parts);
  add_post_routes(*router, parts);
  auto told = std::make_shared<std::atomic<bool>>(false);
  return [router, &parts, told](support::http::Exchange& ex) {
    if (is_ping(ex.request()) && !parts.token.empty() && !parts.token_folder.empty()) keep_token_file(parts, *told);
    // A request with the token makes its connection the user's: the server never cuts it to make
    // room for others. "/ping" needs no token, so it proves nothing.
    if (!parts.token.empty()) {
      switch (check_access(ex.request(), parts.token)) {
        case Access::refused:
          return ex.send(403, "text/html; charset=utf-8", NO_TOKEN_PAGE, {{"Cache-Control", "no-store"}});
        case Access::welcome:
          ex.trust_connection();
          return ex.send(303, "text/plain; charset=utf-8", "", welcome_headers(ex.request(), parts.token));
        case Access::to_clean_address:
          ex.trust_connection();
          return ex.send(303, "text/plain; charset=utf-8", "", clean_address_headers());
        case Access::allowed:
          if (!is_ping(ex.request())) ex.trust_connection();
          break;
      }
    } else {
      ex.trust_connection();
    }
    (*router)(ex);
  };
}

}  // namespace vorlang::web
