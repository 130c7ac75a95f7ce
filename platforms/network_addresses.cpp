/*
 * Finds this computer's IPv4 addresses in two ways and reads dotted IPv4 text as a number.
 * route_source connects a UDP socket toward `destination` and reads back the local address the
 * system chose for that route. host_name_addresses resolves the computer's own name. parse_ipv4
 * gives the address in host byte order.
 */
#include "platforms/network_addresses.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platforms {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
void close_socket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
void close_socket(Socket s) { ::close(s); }
#endif

}  // namespace

std::optional<std::string> route_source(const std::string& destination) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Connecting a UDP socket sends nothing and only settles the route, so the port merely completes
  // the address.
  to.sin_port = htons(9);
  if (::inet_pton(AF_INET, destination.c_str(), &to.sin_addr) != 1) return std::nullopt;
  const Socket s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == NO_SOCKET) return std::nullopt;
  std::optional<std::string> result;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) result = text;
  }
  close_socket(s);
  return result;
}

std::vector<std::string> host_name_addresses() {
  std::vector<std::string> out;
  char name[256] = {};
  // The zeroed buffer and the size one short of it keep a closing NUL even when the name is cut.
  if (::gethostname(name, sizeof name - 1) != 0) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

std::optional<unsigned long> parse_ipv4(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return static_cast<unsigned long>(ntohl(a.s_addr));
}

}  // namespace platforms
