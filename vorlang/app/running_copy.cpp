#include "vorlang/app/running_copy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platforms/instance.h"
#include "support/fd.h"
#include "support/json.h"
#include "vorlang/config/module.h"

namespace vorlang {
namespace {

constexpr std::size_t MAX_ANSWER = 64 * 1024;

bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  int got;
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
  if (errno != EINPROGRESS || !wait_for(socket.get(), POLLOUT, timeout)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool send_all(const support::UniqueFd& socket, const std::string& bytes, std::chrono::milliseconds timeout) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!wait_for(socket.get(), POLLOUT, timeout)) return false;
    ssize_t n = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The whole answer (the request asks the server to close after it).
std::string receive_all(const support::UniqueFd& socket, std::chrono::milliseconds timeout) {
  std::string answer;
  char buffer[4096];
  while (answer.size() < MAX_ANSWER) {
    if (!wait_for(socket.get(), POLLIN, timeout)) return {};
    ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return {};
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

// The body of a 2xx answer; nullopt for anything else.
std::optional<std::string> ok_body(const std::string& answer) {
  auto head_end = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return std::nullopt;
  auto space = answer.find(' ');
  if (space == std::string::npos || space + 4 > answer.size() || answer[space + 1] != '2') return std::nullopt;
  std::string head = answer.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("transfer-encoding: chunked") != std::string::npos) return std::nullopt;  // /ping sends a length
  std::string body = answer.substr(head_end + 4);
  auto length_at = head.find("\r\ncontent-length:");
  if (length_at != std::string::npos) {
    std::size_t length = std::strtoul(head.c_str() + length_at + 17, nullptr, 10);
    if (length < body.size()) body.resize(length);
  }
  return body;
}

}  // namespace

bool already_running(int port, std::chrono::milliseconds timeout) {
  try {
    support::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket || !connect_to(socket, port, timeout)) return false;
    std::string request = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    if (!send_all(socket, request, timeout)) return false;
    auto body = ok_body(receive_all(socket, timeout));
    if (!body) return false;
    auto value = support::parse_json(*body);
    if (!value || !value->is_object()) return false;
    auto app = value->find("app");
    return app != value->end() && app->is_string() && app->get<std::string>() == APP_ID;
  } catch (...) {
    return false;
  }
}

void hold_instance_mutex(const std::filesystem::path& data) { platforms::hold_instance(data); }

void hold_instance_mutex(const std::filesystem::path& data, const platforms::Host& host) {
  platforms::held_markers().hold(data, host);
}

}  // namespace vorlang
