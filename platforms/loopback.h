// One request to a server on this computer (127.0.0.1) over TCP, answered in full: how a second
// start of the program asks the copy that may already run.
//
//   std::string answer = platforms::ask_loopback(8765, "GET /ping HTTP/1.1\r\n...", 2s, 64 * 1024);
//   if (answer.empty()) ...;  // nobody there, or no complete answer in time
//
// Thread rules: none; each call has its own connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace platforms {

// Connects to 127.0.0.1:`port`, sends `request` and reads until the server closes the
// connection or at least `limit` bytes are in. `timeout` bounds the connection and each wait
// to send or read. Empty when any step fails or times out; never throws.
std::string ask_loopback(int port, std::string_view request, std::chrono::milliseconds timeout, std::size_t limit);

}  // namespace platforms
