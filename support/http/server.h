// An HTTP/1.1 server with one thread per connection, for pages and phones on this computer's
// network. Handlers run on their connection's thread and may block; requests are read with
// limits on size and time, so no peer can hold a thread or memory without bound. The socket
// work of every connection runs on the server's one event loop, so a connection costs one
// descriptor; a connection that cannot be set up (no descriptor, no thread) is closed and the
// server goes on accepting.
//
//   ServerOptions options;
//   options.name = "web";
//   options.port = 8765;
//   options.host_rule = loopback_rule(8765);   // refuse foreign Host/Origin with 403
//   Server server(options, router);            // binds now; throws std::system_error
//   server.start();
//   ...
//   server.stop();                             // streams deliver what they hold; then joins
//
// Requests that the server answers by itself: 400 (malformed), 403 (Host or Origin not allowed
// by `host_rule`, before any handler runs), 413 (body too large), 431 (header too large), and
// 500 when a handler returned without answering or threw before answering (the error is
// logged). A handler that throws after it started its answer ends its connection.
//
// Thread rules: construct, start() and stop() from one owning thread; port(), end_trust() and
// open_connections() from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/http/exchange.h"
#include "support/http/host_check.h"

namespace support::http {

struct Limits {
  std::size_t header_bytes = 16 * 1024;
  std::size_t body_bytes = 1024 * 1024;
  // To receive a whole request head, counted from the moment the server starts waiting for it
  // (so an idle kept-alive connection is closed after this time too).
  std::chrono::milliseconds header_time{30'000};
  std::chrono::milliseconds body_time{30'000};
  // For each write of an answer; a peer that stops reading is dropped after it.
  std::chrono::milliseconds write_time{30'000};
  // Connections are placed by Admission (see admission.h): a connection first waits for its
  // first request, then takes a seat. At most `connections` seats, and `connections_per_address`
  // from one peer address (0: no limit of its own), so one peer cannot hold the server shut for
  // the others; a first request takes a stranger's seat, at its own address when that is full,
  // and trusted peers (Exchange::trust_connection) share the seats by address. A first request
  // that finds no seat is answered 503.
  std::size_t connections = 128;
  std::size_t connections_per_address = 0;
  // At most this many connections waiting for their first request. A newcomer takes the place
  // of one that waited past `first_request_grace`, never of one within it that shares its
  // address: silent connections cannot cut a peer that sends its request within the grace.
  std::size_t waiting_connections = 256;
  std::chrono::milliseconds first_request_grace{2'000};
  // Room beyond the seats and places for connections that have ended (each leaves its seat or
  // place at once) and still send their last answer. A newcomer that finds waiting + seats + this
  // many sockets open hurries the oldest ended connection on and is closed itself, so the server
  // never holds more sockets than that.
  std::size_t closing_connections = 64;
  // To receive a request head on a connection that is not trusted yet (in place of
  // `header_time` when shorter): a stranger's idle connection does not stay long.
  std::chrono::milliseconds untrusted_header_time{5'000};
  // How long stop() lets event streams deliver what they already hold before it cuts them.
  std::chrono::milliseconds close_time{2'000};
};

struct ServerOptions {
  std::string name = "http";  // the accepting thread; connection threads get name + "-conn"
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: the system picks one (see Server::port)
  bool reuse_address = true;
  // Called with the native socket before it is bound (for example to claim the port exclusively).
  std::function<void(std::intptr_t)> before_bind;
  std::string server_header = "vorlang";  // the "Server" header of every answer
  Headers headers;                        // added to every answer, after "Date"
  Limits limits;
  // Requests whose "Host" or "Origin" this refuses get 403; a rule port of 0 means the bound port.
  std::optional<HostRule> host_rule;
  // The HTML of the 503 that answers a first request finding no seat; empty: a bare status page.
  std::string no_seat_page;
};

// `wanted`, with its connection bounds made smaller where `servers` servers like it would not fit
// beside the program's own files in `descriptors` open at once (see within_descriptors in
// admission.h).
Limits within_descriptors(const Limits& wanted, std::uint64_t descriptors, std::size_t servers);

struct ServerState;

class Server {
 public:
  using Handler = std::function<void(Exchange&)>;

  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  void start();
  // Stops accepting and closes idle connections; event streams then deliver every event they
  // already hold and end (see relay). What is still open after `limits.close_time` is cut. Joins
  // every thread; a handler that blocks elsewhere delays stop() until it returns. Never call it
  // from one of this server's own handlers (it would wait for itself).
  void stop();
  // The credential that made connections trusted has changed (a new code, say): every
  // connection trusted so far is cut, and one whose request is still being answered counts as
  // a stranger's (Exchange::trust_connection). Returns at once; safe from any thread, also once
  // the server has stopped.
  void end_trust();
  // Connections currently served (for tests and diagnostics).
  std::size_t open_connections() const;

 private:
  std::shared_ptr<ServerState> state_;
  std::thread acceptor_thread_;
  bool started_ = false;
};

}  // namespace support::http
