// The page event stream: what the engine looks like now, then everything the engine tells the
// pages, until the page goes away, says goodbye or the program stops.
#include <algorithm>

#include "support/http/event_stream.h"
#include "vorlang/config/line.h"
#include "vorlang/web/request_values.h"
#include "vorlang/web/routes.h"

namespace vorlang::web {

using support::Json;

namespace {

// Unsubscribes however the stream ends, so the lifeline always learns that the page left.
class Subscription {
 public:
  Subscription(Bus& bus, const std::string& page) : bus_(bus), client_(bus.subscribe(page)) {}
  ~Subscription() { bus_.unsubscribe(client_); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  BusClient& client() { return *client_; }

 private:
  Bus& bus_;
  BusClientPtr client_;
};

}  // namespace

void page_events(support::http::Exchange& ex, const PageServer& parts) {
  const std::string page = page_id(support::http::query_value(ex.request().target, "page").value_or(""));
  support::http::EventStream stream = ex.event_stream();
  // Subscribed before the snapshot: an event sent meanwhile comes after it, never lost.
  Subscription subscription(parts.bus, page);
  WebEngine& engine = parts.engine;
  if (!stream.send(engine.status()) || !stream.send(engine.settings_state()) || !stream.send(engine.call_state()))
    return;
  std::vector<LineData> lines = engine.lines();
  std::sort(lines.begin(), lines.end(), [](const LineData& a, const LineData& b) { return a.seq < b.seq; });
  for (const LineData& line : lines)
    if (!stream.send(line_event(line))) return;
  BusClient& client = subscription.client();
  support::http::relay(
      stream, parts.keepalive,
      [&client](std::chrono::milliseconds wait) -> std::optional<Json> {
        auto event = client.get(wait);
        if (!event || !*event) return std::nullopt;
        return **event;
      },
      [&client] { return !client.dead; },
      // The program ends: what the page has not seen yet (the ended call) still reaches it.
      [&engine] { return engine.stopping(); });
}

}  // namespace vorlang::web
