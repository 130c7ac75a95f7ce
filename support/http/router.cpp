/*
 * Routes are tried in the order added, and the first whose method equals the request's exactly and
 * whose pattern matches the raw target wins.
 */
#include "support/http/router.h"

#include <algorithm>

namespace support::http {

Router& Router::add(std::string method, Match match, std::string pattern, Handler handler) {
  routes_.push_back({std::move(method), match, std::move(pattern), std::move(handler)});
  return *this;
}

void Router::operator()(Exchange& exchange) const {
  const Request& request = exchange.request();
  bool method_known = false;
  for (const Route& route : routes_) {
    if (route.method != request.method) continue;
    method_known = true;
    // A prefix "/events" also matches "/events?x=1" and "/eventsX"; a target shorter than the
    // pattern never matches.
    const bool hit = route.match == Match::exact ? request.target == route.pattern
                                                 : request.target.compare(0, route.pattern.size(), route.pattern) == 0;
    if (hit) return route.handler(exchange);
  }
  exchange.error(method_known ? 404 : 501);
}

}  // namespace support::http
