// Inside the server: one accepted connection and the thread-local I/O that serves it. Every
// operation runs on the connection's own io_context, on the connection's thread, with a deadline.
//
//   auto ec = connection.run(limits.write_time, [&](auto done) {
//     boost::asio::async_write(connection.stream, buffer, std::move(done));
//   });
#pragma once

// clang-format off
#include <utility>  // first: Boost 1.74's asio uses std::exchange without including it
// clang-format on
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <string_view>

#include "support/http/server.h"

namespace support::http {

struct Connection {
  Connection(const ServerOptions& server_options, const std::atomic<bool>& server_stopping)
      : options(server_options), stopping(server_stopping), stream(io) {}

  // Starts one asynchronous operation through `start(done)` and runs it to its end on this
  // thread; the stream closes itself when `limit` passes first.
  template <class Start>
  boost::beast::error_code run(std::chrono::milliseconds limit, Start&& start) {
    boost::beast::error_code result;
    stream.expires_after(limit);
    start([&result](boost::beast::error_code ec, std::size_t) { result = ec; });
    io.restart();
    io.run();
    return result;
  }

  // Writes all of `bytes`; false (and the connection marked broken) when that fails.
  bool write(std::string_view bytes);
  // True when the peer has closed its side (pending request bytes are read and dropped).
  bool peer_gone();

  const ServerOptions& options;
  const std::atomic<bool>& stopping;
  boost::asio::io_context io;
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  bool close = false;   // end the connection after this request
  bool broken = false;  // a write failed or the peer went away: nothing more can be sent
};

}  // namespace support::http
