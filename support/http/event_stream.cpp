#include "support/http/event_stream.h"

#include "support/http/connection.h"

namespace support::http {

bool EventStream::open() { return !connection_->broken && !connection_->stopping && !connection_->peer_gone(); }

bool EventStream::write(std::string_view bytes) { return open() && connection_->write(bytes); }

bool EventStream::send(const Json& event) {
  if (event.is_null() || (event.is_object() && event.empty())) return open();
  return write("data: " + dump_json(event) + "\n\n");
}

bool EventStream::keepalive() { return write(": keepalive\n\n"); }

void relay(EventStream& stream, std::chrono::milliseconds keepalive_interval,
           const std::function<std::optional<Json>(std::chrono::milliseconds)>& next,
           const std::function<bool()>& keep_going) {
  while (keep_going() && stream.open()) {
    const std::optional<Json> event = next(keepalive_interval);
    if (!(event ? stream.send(*event) : stream.keepalive())) return;
  }
}

}  // namespace support::http
