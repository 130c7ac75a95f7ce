// Writing server-sent events on an answer that Exchange::event_stream started.
//
//   auto stream = ex.event_stream();
//   stream.send({{"type", "status"}});                       // "data: {...}\n\n"
//   relay(stream, std::chrono::seconds(5),
//         [&](auto wait) { return client.get(wait); },      // next event, nullopt on time-out
//         [&] { return !client.dead(); });
//
// A stream notices a peer that went away before each write and before each wait. When the
// server stops, a relay first delivers every event its source already holds, then ends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "support/json.h"

namespace support::http {

struct Connection;

class EventStream {
 public:
  explicit EventStream(Connection& connection) : connection_(&connection) {}

  // Writes one event as "data: " + one-line JSON + "\n\n" in one write. A null value or an empty
  // object is skipped. False once the stream is closed.
  bool send(const Json& event);
  // Writes the comment ": keepalive\n\n". False once the stream is closed.
  bool keepalive();
  // False when the peer has closed its side, a write failed or the server cut the connection.
  bool open();
  // The server is stopping: deliver what is held, then end.
  bool closing() const;

 private:
  bool write(std::string_view bytes);

  Connection* connection_;
};

// Relays events until `keep_going` answers false (asked before every wait) or the stream closes.
// `next` waits at most the given time for one event and answers nullopt when none came; a
// silence of `keepalive_interval` is answered with a keep-alive. When the server is stopping,
// or `ending` (when given) answers true, the events that `next` gives at once are delivered
// (up to a bound) and the relay ends: the program's last words reach every open stream.
void relay(EventStream& stream, std::chrono::milliseconds keepalive_interval,
           const std::function<std::optional<Json>(std::chrono::milliseconds)>& next,
           const std::function<bool()>& keep_going, const std::function<bool()>& ending = {});

}  // namespace support::http
