// The HTTP request reader: the input is sent as it is to a loopback server whose one handler
// answers with a small file (so its "Range" header is read too), then the connection is
// half-closed and read to its end.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>

#include "fuzz/fuzz_input.h"
#include "support/http/server.h"

namespace {

support::http::Server& server() {
  static support::http::Server* running = [] {
    const auto page = fuzz::scratch_dir() / "page.txt";
    std::ofstream(page) << "0123456789abcdef";
    support::http::ServerOptions options;
    options.host_rule = support::http::loopback_rule();
    options.limits.header_time = options.limits.body_time = options.limits.write_time = std::chrono::seconds(2);
    auto* s = new support::http::Server(options, [page](support::http::Exchange& ex) { ex.file(page, "text/plain"); });
    s->start();
    return s;
  }();
  return *running;
}

// Sends `bytes`, closes the sending side and reads until the server closes (5 s at most).
void exchange(uint16_t port, const uint8_t* bytes, size_t size) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    ::send(fd, bytes, size, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exchange(server().port(), data, size);
  return 0;
}
