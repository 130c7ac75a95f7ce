// A plain-socket HTTP client on 127.0.0.1 for tests of the servers: it sends bytes exactly as
// given (malformed requests included) and reads answers with a reader of its own, so a server
// is never checked against its own parser.
//
//   LoopbackClient client(server.port());
//   client.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
//   Reply reply = client.reply();                  // status 0 when nothing came in time
//   EXPECT_EQ(reply.header("content-type"), "application/json");
//   client.read_until(5s, [](const std::string& got) { return got.find(": keepalive") != npos; });
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace support::http {

struct Reply {
  int status = 0;
  std::vector<std::string> names;              // header names in the order sent
  std::map<std::string, std::string> headers;  // by lower-case name
  std::string body;

  std::string header(const std::string& lower_name) const;  // empty when absent
};

class LoopbackClient {
 public:
  // Connects to 127.0.0.1:`port` from `from` (another loopback address such as "127.0.0.2"
  // stands for a second computer). Throws std::runtime_error when the connection fails.
  explicit LoopbackClient(std::uint16_t port, const std::string& from = "127.0.0.1");
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  void send(std::string_view bytes);
  // Reads until `done(received())` holds, the server closes, or `limit` passes (0: what has
  // already arrived).
  void read_until(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& done);
  // Takes one whole answer (its head and Content-Length bytes) from what was received. The
  // default limits are for what must come: only a hung server reaches them, however busy the
  // machine; a test that expects nothing passes a short one.
  Reply reply(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // True when the server closed the connection within `limit` (what it sent is kept).
  bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void close();

  // Received and not yet taken by reply().
  std::string& received() { return received_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

// "GET target HTTP/1.1" with a loopback Host and `more_headers` (each ending in "\r\n").
std::string get_request(const std::string& target, const std::string& more_headers = "");

}  // namespace support::http
