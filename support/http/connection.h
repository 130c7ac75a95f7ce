// Inside the server: one accepted connection. Its handler runs on the connection's own thread,
// but every operation on the socket runs on the server's one event loop (shared by all
// connections, so a connection costs a single descriptor); the connection thread hands the
// operation over and waits for its end, always with a deadline.
//
//   auto ec = connection.run(limits.write_time, [&](auto done) {
//     boost::asio::async_write(connection.stream, buffer, std::move(done));
//   });
//
// Thread rules: `stream` and `waiting_for_request` are touched on the event loop's thread only
// (through run() and on_loop()); `close`, `broken` and `request_generation` belong to the
// connection's thread; `trusted_generation` and `answered` are set by the connection's thread
// and read by the server's; `seat` is set before the connection's thread starts.
#pragma once

// clang-format off
#include <utility>  // first: Boost 1.74's asio uses std::exchange without including it
// clang-format on
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "support/http/server.h"

namespace support::http {

// Runs `work` on `loop`'s thread and waits for it to finish; what it returns is handed back.
template <class Work>
auto on_loop(boost::asio::io_context& loop, Work&& work) -> decltype(work()) {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  auto finish = [&] {
    std::lock_guard guard(lock);
    done = true;
    finished.notify_one();
  };
  if constexpr (std::is_void_v<decltype(work())>) {
    boost::asio::post(loop, [&] {
      work();
      finish();
    });
    std::unique_lock guard(lock);
    finished.wait(guard, [&] { return done; });
  } else {
    decltype(work()) result{};
    boost::asio::post(loop, [&] {
      result = work();
      finish();
    });
    std::unique_lock guard(lock);
    finished.wait(guard, [&] { return done; });
    return result;
  }
}

struct Connection {
  // `closing`: the server asks streams to deliver what they hold and end; `stopping`: every
  // connection ends now; `generation`: the server's trust generation (see Server::end_trust).
  Connection(const ServerOptions& server_options, const std::atomic<bool>& server_closing,
             const std::atomic<bool>& server_stopping, const std::atomic<std::uint64_t>& server_generation,
             boost::asio::io_context& server_loop, boost::asio::ip::tcp::socket socket)
      : options(server_options),
        closing(server_closing),
        stopping(server_stopping),
        generation(server_generation),
        loop(server_loop),
        stream(std::move(socket)) {}

  // Starts one asynchronous operation through `start(done)` on the event loop and waits for
  // its end; the stream closes itself when `limit` passes first.
  template <class Start>
  boost::beast::error_code run(std::chrono::milliseconds limit, Start&& start) {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    boost::beast::error_code result;
    boost::asio::post(loop, [&] {
      stream.expires_after(limit);
      start([&](boost::beast::error_code ec, std::size_t) {
        std::lock_guard guard(lock);
        result = ec;
        done = true;
        finished.notify_one();
      });
    });
    std::unique_lock guard(lock);
    finished.wait(guard, [&] { return done; });
    return result;
  }

  // Writes all of `bytes`; false (and the connection marked broken) when that fails. With
  // `last`, the bytes end the connection's last answer: once written, it leaves its seat (see
  // `leave`) before its peer can read them and send its next request on a new connection.
  bool write(std::string_view bytes, bool last = false);
  // True when the peer has closed its side (pending request bytes are read and dropped).
  bool peer_gone();
  // A request proved its right in the server's current trust generation.
  bool trusted() const {
    const std::uint64_t proved = trusted_generation;
    return proved != 0 && proved == generation;
  }

  const ServerOptions& options;
  const std::atomic<bool>& closing;
  const std::atomic<bool>& stopping;
  const std::atomic<std::uint64_t>& generation;
  boost::asio::io_context& loop;
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  std::string peer;                  // the peer's address, for the per-address limit
  bool waiting_for_request = false;  // idle between requests: the server may cut it when closing
  // The trust generation in which the request being answered began: a right it proves counts
  // for that generation only, so a request that raced a new credential proves nothing lasting.
  std::uint64_t request_generation = 0;
  // The generation in which a request proved its right (Exchange::trust_connection); 0: never.
  std::atomic<std::uint64_t> trusted_generation{0};
  std::atomic<std::uint64_t> answered{0};  // requests answered so far
  // Asks the server for a seat once the first request has arrived; false: none is free.
  std::function<bool()> seat;
  // Tells the server, on its event loop, that the connection's last answer has left.
  std::function<void()> leave;
  bool close = false;   // end the connection after this request
  bool broken = false;  // a write failed or the peer went away: nothing more can be sent
};

}  // namespace support::http
