/*
 * Wraps one connection so a handler can write server-sent events, and relays a blocking event
 * source onto it. Each write first calls open(), which asks the connection whether it is broken,
 * whether the server is stopping, or whether the peer has closed its side. relay waits on its
 * source in short slices, so a stop, an ending or a due keep-alive is acted on within about
 * STOP_CHECK.
 */
#include "support/http/event_stream.h"

#include <algorithm>

#include "support/http/connection.h"

namespace support::http {

namespace {

// Waits are cut into pieces this long, so a stopping server is noticed soon.
constexpr std::chrono::milliseconds STOP_CHECK{100};
// At most this many held events are delivered at the end (a source that never runs dry).
constexpr int LAST_EVENTS = 4096;

}  // namespace

bool EventStream::open() { return !connection_->broken && !connection_->stopping && !connection_->peer_gone(); }

bool EventStream::closing() const { return connection_->closing; }

bool EventStream::write(std::string_view bytes) { return open() && connection_->write(bytes); }

bool EventStream::send(const Json& event) {
  if (event.is_null() || (event.is_object() && event.empty())) return open();
  return write("data: " + dump_json(event) + "\n\n");
}

bool EventStream::keepalive() { return write(": keepalive\n\n"); }

void relay(EventStream& stream, std::chrono::milliseconds keepalive_interval,
           const std::function<std::optional<Json>(std::chrono::milliseconds)>& next,
           const std::function<bool()>& keep_going, const std::function<bool()>& ending) {
  std::chrono::milliseconds quiet{0};
  while (stream.open()) {
    if (stream.closing() || (ending && ending())) {
      for (int sent = 0; sent < LAST_EVENTS; ++sent) {
        const std::optional<Json> event = next(std::chrono::milliseconds(0));
        if (!event || !stream.send(*event)) return;
      }
      return;
    }
    if (!keep_going()) return;
    // The wait is the time left until a keep-alive is due, capped at STOP_CHECK and never below 1
    // ms. With a 5000 ms interval and 4950 ms already quiet, it waits 50 ms, and a silent source
    // then triggers the keep-alive.
    const auto wait = std::max(std::chrono::milliseconds(1), std::min(keepalive_interval - quiet, STOP_CHECK));
    if (const std::optional<Json> event = next(wait)) {
      if (!stream.send(*event)) return;
      quiet = std::chrono::milliseconds(0);
    } else if ((quiet += wait) >= keepalive_interval) {
      if (!stream.keepalive()) return;
      quiet = std::chrono::milliseconds(0);
    }
  }
}

}  // namespace support::http
