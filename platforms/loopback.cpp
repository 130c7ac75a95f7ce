#include "platforms/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "support/fd.h"

namespace platforms {
namespace {

bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  int got;
  // poll is restarted when a signal interrupts it. 1 means the descriptor reported an event, which
  // may be an error that the next call then meets; 0 means the timeout ran out.
  while ((got = ::poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
  }
  return got == 1;
}

bool connect_to(const support::UniqueFd& socket, int port, std::chrono::milliseconds timeout) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  // A non-blocking connect normally answers EINPROGRESS. Once the socket is writable, SO_ERROR
  // holds the real outcome, such as a refusal when nothing listens on `port`.
  if (errno != EINPROGRESS || !wait_for(socket.get(), POLLOUT, timeout)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool send_all(const support::UniqueFd& socket, std::string_view bytes, std::chrono::milliseconds timeout) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!wait_for(socket.get(), POLLOUT, timeout)) return false;
    // MSG_NOSIGNAL makes a send to a peer that has closed fail with an error instead of raising
    // SIGPIPE.
    ssize_t n = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string receive_all(const support::UniqueFd& socket, std::chrono::milliseconds timeout, std::size_t limit) {
  std::string answer;
  char buffer[4096];
  while (answer.size() < limit) {
    // A wait that times out throws away what was read so far. The limit is tested before each
    // read, so the answer can pass it by up to one buffer: with a limit of 5000, two full reads
    // stop at 8192 bytes.
    if (!wait_for(socket.get(), POLLIN, timeout)) return {};
    ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
    // A read of zero bytes means the server closed the connection, which completes the answer.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return {};
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

}  // namespace

std::string ask_loopback(int port, std::string_view request, std::chrono::milliseconds timeout, std::size_t limit) {
  // SOCK_CLOEXEC keeps the socket out of programs started by this process.
  support::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket || !connect_to(socket, port, timeout) || !send_all(socket, request, timeout)) return {};
  return receive_all(socket, timeout, limit);
}

}  // namespace platforms
