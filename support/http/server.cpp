#include "support/http/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "support/http/admission.h"
#include "support/http/connection.h"
#include "support/log.h"
#include "support/thread.h"

namespace support::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
namespace log = support::log;

// ----- one connection -----

bool Connection::write(std::string_view bytes, bool last) {
  if (broken) return false;
  const auto ec = run(options.limits.write_time, [&](auto done) {
    asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                      [this, last, done](beast::error_code e, std::size_t n) mutable {
                        if (!e && last && leave) leave();
                        done(e, n);
                      });
  });
  if (ec) broken = true;
  return !broken;
}

bool Connection::peer_gone() {
  if (broken) return true;
  const bool gone = on_loop(loop, [this] {
    tcp::socket& socket = stream.socket();
    beast::error_code ec;
    socket.non_blocking(true, ec);
    char scratch[4096];
    // A peer of an event stream sends nothing more; whatever it sent is dropped until the read
    // would block (still there) or reports the end of the stream (gone).
    for (int reads = 0; reads < 16 && !ec; ++reads) socket.read_some(asio::buffer(scratch), ec);
    const bool ended = ec && ec != asio::error::would_block && ec != asio::error::try_again;
    socket.non_blocking(false, ec);
    return ended;
  });
  if (gone) broken = true;
  return gone;
}

namespace {

Request to_request(bhttp::request<bhttp::string_body>&& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
  request.body = std::move(message.body());
  return request;
}

bool is_parse_error(const beast::error_code& ec) {
  return &ec.category() == &bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// The status that answers a failed read, or 0 when the connection just ends (the peer left,
// or it was too slow and the stream has closed itself).
int status_for_read_error(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  if (is_parse_error(ec)) return 400;
  return 0;
}

void report_failure(const Request& request, const std::string& what) {
  log::error("http: %s %s failed: %s", request.method, request.target, what);
}

void answer(Connection& connection, const Request& request, const Server::Handler& handler) {
  Exchange exchange(connection, request);
  const auto& rule = connection.options.host_rule;
  if (rule && !names_this_computer(request.header("Host"), request.header("Origin"), *rule)) return exchange.error(403);
  std::string failure;
  try {
    handler(exchange);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty() || !exchange.answered()) {
    if (!failure.empty()) report_failure(request, failure);
    // An answer already begun cannot be replaced: the connection ends and the peer sees it cut.
    if (exchange.answered()) {
      connection.broken = true;
    } else {
      exchange.error(500);
    }
  }
}

void refuse_seat(Connection& connection) {
  Exchange exchange(connection, Request{});
  const std::string& page = connection.options.no_seat_page;
  if (page.empty()) return exchange.error(503);
  exchange.send(503, "text/html; charset=utf-8", page, {{"Cache-Control", "no-store"}, {"Connection", "close"}});
}

// Serves requests until the connection is to end; true when it ends just after an answer.
bool serve(Connection& connection, const Server::Handler& handler) {
  const Limits& limits = connection.options.limits;
  for (bool first = true; !connection.closing && !connection.close && !connection.broken; first = false) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
    parser.body_limit(limits.body_bytes);
    const auto header_time =
        connection.trusted() ? limits.header_time : std::min(limits.header_time, limits.untrusted_header_time);
    auto ec = connection.run(header_time, [&](auto done) {
      if (connection.closing) return done(beast::error_code(asio::error::operation_aborted), 0);  // stop() began
      connection.waiting_for_request = true;
      bhttp::async_read_header(connection.stream, connection.buffer, parser,
                               [&connection, done](beast::error_code e, std::size_t n) mutable {
                                 connection.waiting_for_request = false;
                                 done(e, n);
                               });
    });
    if (!ec && first && connection.seat && !connection.seat()) {
      refuse_seat(connection);  // every seat is held by peers it may not cut
      return true;
    }
    if (!ec && !parser.is_done() &&
        equal_ignoring_case(std::string(parser.get()[bhttp::field::expect]), "100-continue"))
      connection.write("HTTP/1.1 100 Continue\r\n\r\n");  // the peer holds its body back until told
    if (!ec && !parser.is_done())
      ec = connection.run(limits.body_time, [&](auto done) {
        bhttp::async_read(connection.stream, connection.buffer, parser, std::move(done));
      });
    if (ec) {
      const int status = status_for_read_error(ec);
      if (status) Exchange(connection, Request{}).error(status);
      return status != 0;
    }
    if (!parser.get().keep_alive()) connection.close = true;
    connection.request_generation = connection.generation;  // before the handler looks at any credential
    answer(connection, to_request(parser.release()), handler);
    ++connection.answered;
  }
  return true;
}

// Ends the connection so that the peer reads the last answer: our side is shut first and what
// the peer still sends is drained for a short while, since closing with unread input would
// reset the connection and could destroy the answer in flight. While the server stops, only
// what has already arrived is drained: nobody waits for slow peers then.
void finish(Connection& connection, bool answered) {
  const bool drain = answered && !connection.broken && !connection.stopping;
  beast::error_code ec = on_loop(connection.loop, [&connection, drain] {
    tcp::socket& socket = connection.stream.socket();
    if (!drain || !socket.is_open()) return beast::error_code(asio::error::not_connected);
    beast::error_code shut;
    socket.shutdown(tcp::socket::shutdown_send, shut);
    return shut;
  });
  if (!ec && connection.closing) {
    connection.peer_gone();
    ec = asio::error::not_connected;
  }
  char scratch[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (std::size_t drained = 0; !ec && drained < (256u << 10) && !connection.stopping;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::size_t got = 0;
    ec = connection.run(left, [&](auto done) {
      connection.stream.async_read_some(asio::buffer(scratch),
                                        [&got, done](beast::error_code e, std::size_t n) mutable {
                                          got = n;
                                          done(e, n);
                                        });
    });
    drained += got;
  }
  on_loop(connection.loop, [&connection] {
    beast::error_code ignored;
    connection.stream.socket().close(ignored);
  });
}

std::string peer_address(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  return ec ? std::string() : peer.address().to_string();
}

}  // namespace

// ----- the server -----

struct ServerState {
  struct Entry {
    std::unique_ptr<Connection> connection;
    std::thread thread;
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point accepted;
    bool done = false;    // guarded by `lock`
    bool cut = false;     // cut to make room; ends on its own (guarded by `lock`)
    bool seated = false;  // its first request has arrived (guarded by `lock`)
    bool leaving = false;  // served; only its last answer still leaves (guarded by `lock`)
  };

  ServerState(ServerOptions server_options, Server::Handler server_handler)
      : options(std::move(server_options)),
        handler(std::move(server_handler)),
        admission({.seats = options.limits.connections,
                   .seats_per_address = options.limits.connections_per_address,
                   .waiting = options.limits.waiting_connections,
                   .closing = options.limits.closing_connections,
                   .grace = options.limits.first_request_grace}),
        acceptor(loop),
        retry(loop),
        keep_running(loop.get_executor()) {}

  void accept_next();
  void take(int fd);
  void launch(std::unique_ptr<Connection> connection);
  void reap();  // joins the threads of connections that have ended; call with `lock` held
  std::size_t open(const std::string& peer) const;  // open connections (of one peer when not empty)
  // Whether a newcomer's socket fits among those still open, leaving ones included; when it does
  // not, the oldest leaving connection is hurried on. Call with `lock` held, on the loop's thread.
  bool room_for_socket();
  // These three run on the loop's thread with `lock` held.
  std::vector<Peer> peers(const Entry* except) const;  // the open connections, oldest first
  bool carry_out(const Verdict& verdict);              // cuts its victim; false when it refuses
  bool seat(Entry& entry);                              // true when the entry may go on
  // On the loop's thread; takes `lock`. Cuts what a generation before `next` trusted.
  void cut_trusted_before(std::uint64_t next);

  ServerOptions options;  // fixed once the constructor has bound the port
  const Server::Handler handler;
  const Admission admission;
  std::uint64_t next_id = 0;  // guarded by `lock`
  std::uint16_t port = 0;    // the port actually bound
  tcp protocol = tcp::v4();  // the listener's, which every accepted connection shares
  std::atomic<bool> closing{false};
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> generation{1};  // of trust: see Server::end_trust
  asio::io_context loop;                     // accepting, and the socket work of every connection
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running;  // until the last connection ended
  mutable std::mutex lock;
  std::condition_variable ended;  // a connection ended
  std::list<Entry> entries;       // guarded by `lock`
};

// Accepts through accept4 so each connection is close-on-exec from its first moment: Asio's own
// accept uses plain accept(2), and a child started by another thread in between would inherit it.
void ServerState::accept_next() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (closing || ec == asio::error::operation_aborted) return;
    int fd = -1;
    if (!ec) {
      fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)) {
        accept_next();  // the waiting peer went away, or another wake-up took it
        return;
      }
    }
    if (fd < 0) {  // out of descriptors or a similar passing trouble: try again shortly
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec && !closing) accept_next();
      });
      return;
    }
    take(fd);
    accept_next();
  });
}

// Whatever fails while a connection is set up closes that connection alone.
void ServerState::take(int fd) {
  try {
    tcp::socket socket(loop);
    beast::error_code ec;
    socket.assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);  // events and answers leave at once
    auto connection = std::make_unique<Connection>(options, closing, stopping, generation, loop, std::move(socket));
    connection->peer = peer_address(connection->stream.socket());
    launch(std::move(connection));
  } catch (const std::exception& e) {
    log::warning("%s: a connection could not be set up: %s", options.name, std::string(e.what()));
  }
}

namespace {

// Holds a seat or a place: neither ended nor cut nor leaving.
bool live(const ServerState::Entry& entry) { return !entry.done && !entry.cut && !entry.leaving; }

void cut(ServerState::Entry& entry) {
  entry.cut = true;
  beast::error_code ec;
  entry.connection->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  entry.connection->stream.cancel();
}

}  // namespace

std::size_t ServerState::open(const std::string& peer) const {
  std::size_t count = 0;
  for (const Entry& entry : entries) count += live(entry) && (peer.empty() || entry.connection->peer == peer) ? 1 : 0;
  return count;
}

bool ServerState::room_for_socket() {
  std::size_t held = 0;
  for (const Entry& entry : entries) held += entry.done ? 0 : 1;
  if (held < sockets(admission.limits())) return true;
  for (Entry& entry : entries)  // oldest first
    if (!entry.done && entry.leaving && !entry.cut) {
      cut(entry);
      break;
    }
  return false;
}

std::vector<Peer> ServerState::peers(const Entry* except) const {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Peer> out;
  for (const Entry& entry : entries) {
    if (!live(entry) || &entry == except) continue;
    const Connection& c = *entry.connection;
    Peer peer{entry.id, c.peer, Peer::Standing::waiting,
              std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.accepted), c.waiting_for_request};
    if (entry.seated)
      peer.standing = c.trusted()       ? Peer::Standing::trusted
                      : c.answered > 0 ? Peer::Standing::stranger
                                       : Peer::Standing::first_request;
    out.push_back(std::move(peer));
  }
  return out;
}

bool ServerState::carry_out(const Verdict& verdict) {
  if (verdict.kind == Verdict::refuse) return false;
  if (verdict.kind == Verdict::cut)
    for (Entry& entry : entries)
      if (entry.id == verdict.victim && live(entry)) cut(entry);
  return true;
}

bool ServerState::seat(Entry& entry) {
  if (!live(entry) || closing) return false;
  if (!carry_out(admission.seat(Peer{entry.id, entry.connection->peer}, peers(&entry)))) return false;
  entry.seated = true;
  return true;
}

void ServerState::cut_trusted_before(std::uint64_t next) {
  std::lock_guard guard(lock);
  for (Entry& entry : entries) {
    const std::uint64_t proved = entry.connection->trusted_generation;
    if (live(entry) && proved != 0 && proved < next) cut(entry);
  }
}

void ServerState::launch(std::unique_ptr<Connection> connection) {
  std::lock_guard guard(lock);
  reap();
  // A connection turned away is closed at once, its socket with it.
  if (closing || !room_for_socket() || !carry_out(admission.arrive(connection->peer, peers(nullptr)))) return;
  Entry& entry = entries.emplace_back();
  entry.connection = std::move(connection);
  entry.id = ++next_id;
  entry.accepted = std::chrono::steady_clock::now();
  entry.connection->seat = [this, &entry] {
    return on_loop(loop, [this, &entry] {
      std::lock_guard guard(lock);
      return seat(entry);
    });
  };
  entry.connection->leave = [this, &entry] {
    std::lock_guard guard(lock);
    entry.leaving = true;
  };
  try {
    entry.thread = start_thread(options.name + "-conn", [this, &entry] {
      bool answered = false;
      try {
        answered = serve(*entry.connection, handler);
      } catch (const std::exception& e) {
        log::error("%s: a connection failed: %s", options.name, std::string(e.what()));
      }
      {
        std::lock_guard leaving_guard(lock);  // its seat is free for the next request at once
        entry.leaving = true;
      }
      finish(*entry.connection, answered);
      std::lock_guard done_guard(lock);
      entry.done = true;
      ended.notify_all();
    });
  } catch (...) {
    entries.pop_back();  // no thread: the connection is closed, and accepting goes on
    throw;
  }
}

void ServerState::reap() {
  for (auto it = entries.begin(); it != entries.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = entries.erase(it);
  }
}

Server::Server(ServerOptions options, Handler handler)
    : state_(std::make_shared<ServerState>(std::move(options), std::move(handler))) {
  ServerOptions& o = state_->options;
  tcp::acceptor& acceptor = state_->acceptor;
  try {
    const tcp::endpoint endpoint(asio::ip::make_address(o.address), o.port);
    acceptor.open(endpoint.protocol());
    state_->protocol = endpoint.protocol();
    // The network library opens the listener without close-on-exec; a child started later (a
    // launcher for an update, a browser) must not inherit the port.
    const int listener = acceptor.native_handle();
    ::fcntl(listener, F_SETFD, ::fcntl(listener, F_GETFD) | FD_CLOEXEC);
    if (o.reuse_address) acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (o.before_bind) o.before_bind(static_cast<std::intptr_t>(acceptor.native_handle()));
    acceptor.bind(endpoint);
    acceptor.listen();
    acceptor.native_non_blocking(true);  // a wake-up whose peer has gone must not block accept4
  } catch (const boost::system::system_error& e) {
    // Callers tell "port in use" from other failures by the standard error code.
    throw std::system_error(e.code().value(), std::system_category(), e.what());
  }
  state_->port = acceptor.local_endpoint().port();
  // A server on a port the system chose still accepts only its own port in "Host" and "Origin".
  if (state_->options.host_rule && state_->options.host_rule->port == 0) state_->options.host_rule->port = state_->port;
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return state_->port; }

void Server::start() {
  if (started_) return;
  started_ = true;
  state_->accept_next();
  acceptor_thread_ = start_thread(state_->options.name, [state = state_] {
    // A failure inside one step of the loop must not end the server: the loop runs on.
    while (true) {
      try {
        state->loop.run();
        return;
      } catch (const std::exception& e) {
        log::error("%s: %s", state->options.name, std::string(e.what()));
      }
    }
  });
}

void Server::stop() {
  ServerState& state = *state_;
  if (state.closing.exchange(true)) return;
  if (!started_) {
    beast::error_code ec;
    state.acceptor.close(ec);
    return;
  }
  // No new connections; idle ones end at once, streams deliver what they hold (see relay).
  on_loop(state.loop, [&state] {
    beast::error_code ec;
    state.acceptor.close(ec);
    state.retry.cancel();
    std::lock_guard guard(state.lock);
    for (ServerState::Entry& entry : state.entries)
      if (!entry.done && entry.connection->waiting_for_request) entry.connection->stream.cancel();
  });
  {
    std::unique_lock guard(state.lock);
    // Leaving connections too: their last answers are still on their way.
    state.ended.wait_for(guard, state.options.limits.close_time, [&state] {
      return std::none_of(state.entries.begin(), state.entries.end(),
                          [](const ServerState::Entry& entry) { return !entry.done && !entry.cut; });
    });
  }
  // What is left is cut.
  state.stopping = true;
  on_loop(state.loop, [&state] {
    std::lock_guard guard(state.lock);
    for (ServerState::Entry& entry : state.entries) {
      if (entry.done) continue;
      beast::error_code ec;
      entry.connection->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      entry.connection->stream.cancel();
    }
  });
  std::list<ServerState::Entry> entries;
  {
    std::lock_guard guard(state.lock);
    entries.splice(entries.end(), state.entries);
  }
  for (ServerState::Entry& entry : entries) entry.thread.join();
  entries.clear();
  state.keep_running.reset();
  acceptor_thread_.join();
}

void Server::end_trust() {
  ServerState& state = *state_;
  const std::uint64_t next = ++state.generation;
  // Not waited for: the loop may already have ended with the server, and then nothing is open.
  asio::post(state.loop, [&state, next] { state.cut_trusted_before(next); });
}

Limits within_descriptors(const Limits& wanted, std::uint64_t descriptors, std::size_t servers) {
  const AdmissionLimits fitted = within_descriptors(AdmissionLimits{.seats = wanted.connections,
                                                                    .seats_per_address = wanted.connections_per_address,
                                                                    .waiting = wanted.waiting_connections,
                                                                    .closing = wanted.closing_connections,
                                                                    .grace = wanted.first_request_grace},
                                                    descriptors, servers);
  Limits limits = wanted;
  limits.connections = fitted.seats;
  limits.connections_per_address = fitted.seats_per_address;
  limits.waiting_connections = fitted.waiting;
  limits.closing_connections = fitted.closing;
  return limits;
}

std::size_t Server::open_connections() const {
  std::lock_guard guard(state_->lock);
  return state_->open("");
}

}  // namespace support::http
