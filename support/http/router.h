// Choosing a handler by method and request target. Routes are tried in the order added; the
// target is compared whole (exact) or by its beginning (prefix), query string included.
//
//   Router router;
//   router.add("GET", Router::Match::exact, "/ping", ping);
//   router.add("GET", Router::Match::prefix, "/events", events);
//   Server server(options, router);
//
// A method that no route uses gets 501; a known method with no matching target gets 404.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/http/exchange.h"

namespace support::http {

using Handler = std::function<void(Exchange&)>;

class Router {
 public:
  enum class Match { exact, prefix };

  Router& add(std::string method, Match match, std::string pattern, Handler handler);
  void operator()(Exchange& exchange) const;

 private:
  struct Route {
    std::string method;
    Match match;
    std::string pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace support::http
