// The phone server's answers: the phone page at "/p/<code>", its event stream at
// "/p/<code>/events", and the outdated-link page (404) for a code that no longer works.
//
//   Server server(options, phone_handler(link));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/http/server.h"

namespace pairwave {

class Pairwave;

// What follows a valid code in `path` ("" for the page, "events" for the stream); nullopt when
// the path carries no valid code. The query is ignored; the code is compared in constant time.
std::optional<std::string> ok_code(std::string_view path, std::string_view token);

// The handler of one server run; the page is encoded once, here.
support::http::Server::Handler phone_handler(Pairwave& link);

}  // namespace pairwave
