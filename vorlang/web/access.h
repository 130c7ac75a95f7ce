// The page server's access token: only the user who started the program may use it. Other
// accounts on this computer reach 127.0.0.1 too, so every request must carry a secret made at
// once per data folder and kept in a file only this user can read; every later start uses the
// same one, so a page left open across a restart, and a second start that shows the running
// copy, both keep working. The running copy writes its token back when the file is gone, so
// removing the file makes a new one only at a start while no copy runs. The program opens the browser at the
// address with the token; the page server answers it by setting a cookie (HttpOnly, SameSite
// Strict) and sending the browser on to the clean address, so the page's own requests carry
// the cookie from then on.
//
//   const std::string token = vorlang::web::lasting_access_token(data_folder);
//   open_browser(vorlang::web::address_with_token(port, token));
//   ...
//   switch (vorlang::web::check_access(request, token)) { ... }  // see page_routes
//
// Thread rules: plain functions; check_access may run on any request thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/http/request.h"

namespace vorlang::web {

// The file in the data folder that holds the running copy's token.
inline constexpr const char* ACCESS_TOKEN_FILE = "page-token";
// The query parameter that carries the token in an address.
inline constexpr const char* ACCESS_TOKEN_PARAMETER = "token";

// 256 random bits as 64 hexadecimal digits. Throws std::runtime_error without a source of
// secure random bytes.
std::string new_access_token();
// Writes the token: replaced in one step, readable by this user only. Throws std::system_error
// with the system's reason.
void save_access_token(const std::filesystem::path& data, const std::string& token);
// The data folder's token: the saved one (made private when it was not), else a new one saved
// for every later start. Two starts that race both end with the one saved first. Throws
// std::system_error with the system's reason when the folder cannot hold it.
std::string lasting_access_token(const std::filesystem::path& data);
// The saved token; nullopt when there is none that looks like one.
std::optional<std::string> read_access_token(const std::filesystem::path& data);
// What keep_access_token found in the file before it wrote it again.
struct TokenFileSeen {
  enum class Held {
    this_token,     // the running copy's: left alone
    nothing,        // no file at the name
    another_token,  // a token other than the running copy's (changed by hand)
    no_token,       // a file that holds no token (damaged, emptied)
    unreadable,     // a file that could not be read, or is not this user's own plain file
  };
  Held held = Held::this_token;
  std::string reason;  // why an unreadable one was not read
};
// Puts the running copy's token back when the file no longer holds it (removed, or changed by
// hand), private and replaced in one step, so that a second start, which reads the file just
// after its "/ping", opens a page this copy lets in. Answers what the file held; it was written
// again unless that was this copy's token. Throws std::system_error with the system's reason.
TokenFileSeen keep_access_token(const std::filesystem::path& data, const std::string& token);
// "http://127.0.0.1:<port>/?token=<token>", the address a browser is opened at.
std::string address_with_token(int port, const std::string& token);

enum class Access {
  allowed,  // the cookie is right
  // GET of the page with the right token in the query, whatever cookie it carries: set the
  // cookie, go to the clean address "/"
  welcome,
  // GET of the page with any other query (an old token, more than the token) and the right
  // cookie: go to the clean address, so no address of the page ends at a bare 404
  to_clean_address,
  refused,  // no token, or a wrong one: 403
};

// Compares in constant time. "/ping" needs no token: it tells only that the program runs, and
// which process it is (as the process list does), so a second copy can find the first.
Access check_access(const support::http::Request& request, const std::string& token);

// The answer to Access::welcome: the cookie for this server's port and the clean address.
support::http::Headers welcome_headers(const support::http::Request& request, const std::string& token);
// The answer to Access::to_clean_address (303): the clean address alone.
support::http::Headers clean_address_headers();

// The cookie's name: one per port, since cookies are shared by every port of one host.
std::string access_cookie_name(const support::http::Request& request);

}  // namespace vorlang::web
