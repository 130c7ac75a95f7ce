/*
 * Answers the phone's HTTP requests: a request must name this computer in Host and Origin and be a
 * GET, and its path must carry the current token under "/p/". The bare token path gets the page.
 * The token path ending in "events" gets a stream that sends a snapshot first, then live events
 * from the engine's phone feed, reduced by view.
 */
#include "pairwave/phone_server.h"

#include <memory>
#include <vector>

#include "pairwave/link.h"
#include "pairwave/pages.h"
#include "pairwave/relay.h"
#include "support/http/constant_time.h"
#include "support/http/event_stream.h"
#include "support/http/host_check.h"

namespace pairwave {

using support::Json;
using support::http::Exchange;

namespace {

constexpr const char* HTML = "text/html; charset=utf-8";
constexpr const char* CSP = "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'";

void events(Pairwave& link, Exchange& ex) {
  PhoneEngine& engine = link.engine();
  auto stream = ex.event_stream();
  const std::shared_ptr<PhoneFeed> feed = engine.subscribe_phone();
  // The destructor unsubscribes on every return path, including an early return when a snapshot
  // send fails, so the engine stops feeding this stream.
  struct Unsubscribe {
    PhoneEngine& engine;
    const std::shared_ptr<PhoneFeed>& feed;
    ~Unsubscribe() { engine.unsubscribe_phone(feed); }
  } unsubscribe{engine, feed};

  for (const Event& ev : snapshot(engine)) {
    // Null entries are events phones do not see and are skipped; a failed send ends the stream at
    // once.
    if (ev && !stream.send(*ev)) return;
  }
  support::http::relay(
      stream, link.options().stream_wait,
      [&](std::chrono::milliseconds wait) -> std::optional<Json> {
        const std::optional<Event> ev = feed->next(wait);
        if (!ev) return std::nullopt;
        const Json& e = **ev;
        // A settings event is never passed on as it is: the phone gets a names event rebuilt from
        // the engine's current names and screen setting.
        const Event shown = e.is_object() && e.value("type", Json()) == "settings" ? names_event(engine) : view(*ev);
        return shown ? *shown : Json(nullptr);  // null: nothing written, and no keep-alive
      },
      [&] { return !feed->dead() && link.serving(); },
      // The program ends: what the phone has not seen yet (the ended call) still reaches it.
      [&] { return engine.stopping(); });
}

}  // namespace

std::optional<std::string> ok_code(std::string_view path, std::string_view token) {
  // Example: "/p/abc/events?x=1" is cut to "/p/abc/events" and split into "", "p", "abc",
  // "events"; with token "abc" the result is "events", and "/p/abc" gives "".
  const std::string_view before_query = path.substr(0, path.find('?'));
  std::vector<std::string_view> segments;
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = before_query.find('/', from);
    segments.push_back(
        before_query.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  if (segments.size() < 3 || segments[1] != "p") return std::nullopt;
  if (!support::http::equal_constant_time(segments[2], token)) return std::nullopt;
  std::string rest;
  for (std::size_t i = 3; i < segments.size(); ++i) {
    if (i > 3) rest += "/";
    rest += segments[i];
  }
  return rest;
}

support::http::Server::Handler phone_handler(Pairwave& link) {
  auto page = std::make_shared<const std::string>(PAGE);
  return [&link, page](Exchange& ex) {
    const auto& request = ex.request();
    if (!support::http::names_this_computer(request.header("Host"), request.header("Origin"), link.host_rule())) {
      return ex.error(403);
    }
    if (request.method != "GET") return ex.error(501);
    const std::string& path = request.target;
    const std::optional<std::string> rest = ok_code(path, link.token());
    if (!rest) {
      // A page path with a wrong code is treated as an old link, so the link is marked stale and
      // the outdated-link page is sent uncached; a wrong code on an events path gets a plain 404.
      if (path.starts_with("/p/") && !path.ends_with("/events")) {
        link.mark_stale();
        return ex.send(404, HTML, GONE, {{"Cache-Control", "no-store"}});
      }
      return ex.error(404);
    }
    ex.trust_connection();  // the code is right: a phone of the user's, until the code changes
    if (rest->empty()) {
      return ex.send(
          200, HTML, *page,
          {{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}, {"Content-Security-Policy", CSP}});
    }
    if (*rest == "events") return events(link, ex);
    ex.error(404);
  };
}

}  // namespace pairwave
