#include "support/http/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "support/http/connection.h"
#include "support/thread.h"

namespace support::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// ----- one connection -----

bool Connection::write(std::string_view bytes) {
  if (broken) return false;
  const auto ec = run(options.limits.write_time, [&](auto done) {
    asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), std::move(done));
  });
  if (ec) broken = true;
  return !broken;
}

bool Connection::peer_gone() {
  if (broken) return true;
  tcp::socket& socket = stream.socket();
  beast::error_code ec;
  socket.non_blocking(true, ec);
  char scratch[4096];
  // A peer of an event stream sends nothing more; whatever it sent is dropped until the read
  // would block (still there) or reports the end of the stream (gone).
  for (int reads = 0; reads < 16 && !ec; ++reads) socket.read_some(asio::buffer(scratch), ec);
  const bool gone = ec && ec != asio::error::would_block && ec != asio::error::try_again;
  socket.non_blocking(false, ec);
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

void report_failure(const Request& request, const char* what) {
  const std::string line = "http: " + request.method + " " + request.target + " failed: " + what + "\n";
  std::fputs(line.c_str(), stderr);
}

void answer(Connection& connection, const Request& request, const Server::Handler& handler) {
  Exchange exchange(connection, request);
  const auto& rule = connection.options.host_rule;
  if (rule && !names_this_computer(request.header("Host"), request.header("Origin"), *rule)) return exchange.error(403);
  try {
    handler(exchange);
  } catch (const std::exception& e) {
    report_failure(request, e.what());
    connection.broken = true;
    return;
  } catch (...) {
    report_failure(request, "unknown error");
    connection.broken = true;
    return;
  }
  if (!exchange.answered()) exchange.error(500);
}

void serve(Connection& connection, const Server::Handler& handler) {
  const Limits& limits = connection.options.limits;
  while (!connection.stopping && !connection.close && !connection.broken) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
    parser.body_limit(limits.body_bytes);
    auto ec = connection.run(limits.header_time, [&](auto done) {
      bhttp::async_read_header(connection.stream, connection.buffer, parser, std::move(done));
    });
    if (!ec && !parser.is_done() &&
        equal_ignoring_case(std::string(parser.get()[bhttp::field::expect]), "100-continue"))
      connection.write("HTTP/1.1 100 Continue\r\n\r\n");  // the peer holds its body back until told
    if (!ec && !parser.is_done())
      ec = connection.run(limits.body_time, [&](auto done) {
        bhttp::async_read(connection.stream, connection.buffer, parser, std::move(done));
      });
    if (ec) {
      if (const int status = status_for_read_error(ec)) Exchange(connection, Request{}).error(status);
      return;
    }
    if (!parser.get().keep_alive()) connection.close = true;
    answer(connection, to_request(parser.release()), handler);
  }
}

// Ends the connection so that the peer reads the last answer: our side is shut first and what
// the peer still sends is drained for a short while, since closing with unread input would
// reset the connection and could destroy the answer in flight.
void finish(Connection& connection) {
  beast::error_code ec;
  tcp::socket& socket = connection.stream.socket();
  if (!connection.broken && !connection.stopping && socket.is_open()) {
    socket.shutdown(tcp::socket::shutdown_send, ec);
    char scratch[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (std::size_t drained = 0; !ec && drained < (256u << 10);) {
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
  }
  socket.close(ec);
}

}  // namespace

// ----- the server -----

struct ServerState {
  struct Entry {
    std::unique_ptr<Connection> connection;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  ServerState(ServerOptions server_options, Server::Handler server_handler)
      : options(std::move(server_options)), handler(std::move(server_handler)), acceptor(io), retry(io) {}

  void accept_next();
  void launch(std::unique_ptr<Connection> connection);
  void reap();  // joins the threads of connections that have ended; call with `lock` held

  const ServerOptions options;
  const Server::Handler handler;
  std::uint16_t port = 0;  // the port actually bound
  tcp protocol = tcp::v4();  // the listener's, which every accepted connection shares
  std::atomic<bool> stopping{false};
  asio::io_context io;  // accepting only; connections run on their own io_context
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  std::mutex lock;
  std::list<Entry> entries;  // guarded by `lock`
};

// Accepts through accept4 so each connection is close-on-exec from its first moment: Asio's own
// accept uses plain accept(2), and a child started by another thread in between would inherit it.
void ServerState::accept_next() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (stopping || ec == asio::error::operation_aborted) return;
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
        if (!wait_ec && !stopping) accept_next();
      });
      return;
    }
    auto connection = std::make_unique<Connection>(options, stopping);
    tcp::socket& socket = connection->stream.socket();
    beast::error_code option_ec;
    socket.assign(protocol, fd, option_ec);
    if (option_ec) {
      ::close(fd);
    } else {
      socket.set_option(tcp::no_delay(true), option_ec);  // events and answers leave at once
      launch(std::move(connection));
    }
    accept_next();
  });
}

void ServerState::launch(std::unique_ptr<Connection> connection) {
  std::lock_guard guard(lock);
  reap();
  std::size_t open = 0;
  for (const Entry& entry : entries) open += entry.done ? 0 : 1;
  if (open >= options.limits.connections) {
    beast::error_code ec;
    connection->stream.socket().close(ec);
    return;
  }
  Entry& entry = entries.emplace_back();
  entry.connection = std::move(connection);
  entry.thread = start_thread(options.name + "-conn", [this, &entry] {
    serve(*entry.connection, handler);
    finish(*entry.connection);
    entry.done = true;
  });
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
  const ServerOptions& o = state_->options;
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
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return state_->port; }

void Server::start() {
  if (started_) return;
  started_ = true;
  state_->accept_next();
  acceptor_thread_ = start_thread(state_->options.name, [state = state_] { state->io.run(); });
}

void Server::stop() {
  ServerState& state = *state_;
  if (state.stopping.exchange(true)) return;
  asio::post(state.io, [&state] {
    beast::error_code ec;
    state.acceptor.close(ec);
    state.retry.cancel();
  });
  if (acceptor_thread_.joinable()) {
    acceptor_thread_.join();
  } else {
    state.io.run();  // never started: just run the closing step
  }

  std::list<ServerState::Entry> entries;
  {
    std::lock_guard guard(state.lock);
    entries.splice(entries.end(), state.entries);
    for (ServerState::Entry& entry : entries) {
      Connection* connection = entry.connection.get();
      asio::post(connection->io, [connection] {
        beast::error_code ec;
        connection->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        connection->stream.cancel();
      });
    }
  }
  for (ServerState::Entry& entry : entries) entry.thread.join();
}

std::size_t Server::open_connections() const {
  std::lock_guard guard(state_->lock);
  std::size_t open = 0;
  for (const auto& entry : state_->entries) open += entry.done ? 0 : 1;
  return open;
}

}  // namespace support::http
