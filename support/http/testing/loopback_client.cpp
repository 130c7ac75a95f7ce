/*
 * Implements the test client. The constructor binds a TCP socket to a chosen source address and
 * connects it to the loopback port, and send pushes raw bytes. read_until gathers incoming bytes
 * into received_ until a predicate holds, the server closes or a deadline passes. reply uses it to
 * cut one Content-Length-framed answer off the front of received_, leaving later answers for later
 * calls, while closed_by_server reads until close or deadline.
 */
#include "support/http/testing/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace support::http {
namespace {

// Reads the status from the three characters after "HTTP/x.y " and each later CRLF-separated line
// as a header; a head shorter than 12 bytes or not starting with "HTTP/" yields status 0 and no
// headers.
Reply parse_head(const std::string& head) {
  Reply reply;
  if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return reply;
  reply.status = std::stoi(head.substr(9, 3));
  size_t at = head.find("\r\n");
  // Each pass takes the line after the CRLF at `at`; the loop ends when no CRLF is left or the
  // last one closes the head.
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    reply.names.push_back(name);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The value starts two characters past the colon, skipping ": "; a line with no colon becomes
    // a name with an empty value.
    reply.headers[name] = colon == std::string::npos ? "" : line.substr(std::min(line.size(), colon + 2));
    at = next;
  }
  return reply;
}

size_t content_length(const Reply& head) {
  const std::string text = head.header("content-length");
  // A missing header means no body, so an answer without Content-Length is taken as its head
  // alone.
  return text.empty() ? 0 : std::stoul(text);
}

}  // namespace

std::string Reply::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

LoopbackClient::LoopbackClient(std::uint16_t port, const std::string& from)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in source{};
  source.sin_family = AF_INET;
  // Binding before connect makes the server see `from` as the peer address; a failing socket,
  // address parse or bind closes the descriptor before throwing, since a throwing constructor gets
  // no destructor call.
  if (fd_ < 0 || ::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    close();
    throw std::runtime_error("cannot bind a client to " + from);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close();
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
}

LoopbackClient::~LoopbackClient() { close(); }

void LoopbackClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 lets close run again, as from the destructor, without closing the descriptor
  // twice.
  fd_ = -1;
}

void LoopbackClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A failed or zero-length send stops silently, dropping the rest of the bytes.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void LoopbackClient::read_until(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The predicate is checked before every read, so data already in received_ can finish the call
  // without waiting.
  for (bool first = true; !closed_ && !done(received_); first = false) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !first) return;  // a limit of 0 still looks once
    pollfd p{fd_, POLLIN, 0};
    // A poll timeout or error just re-enters the loop, where the deadline check ends it.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // An orderly close (0) or an error marks the connection closed; closed_ is never reset.
    if (n <= 0)
      closed_ = true;
    else
      received_.append(chunk, static_cast<size_t>(n));
  }
}

Reply LoopbackClient::reply(std::chrono::milliseconds limit) {
  read_until(limit, [](const std::string& got) {
    const size_t end = got.find("\r\n\r\n");
    // Done once the blank line ending the head is in and Content-Length more bytes follow; a head
    // ending at offset 40 with Content-Length 10 needs 54 bytes.
    return end != std::string::npos && got.size() >= end + 4 + content_length(parse_head(got.substr(0, end)));
  });
  const size_t end = received_.find("\r\n\r\n");
  // No complete head in time gives status 0 and leaves received_ as it was.
  if (end == std::string::npos) return {};
  Reply reply = parse_head(received_.substr(0, end));
  const size_t length = content_length(reply);
  reply.body = received_.substr(end + 4, length);
  // Only this answer's bytes are removed; min keeps erase within the buffer when the body came
  // short.
  received_.erase(0, std::min(received_.size(), end + 4 + length));
  return reply;
}

bool LoopbackClient::closed_by_server(std::chrono::milliseconds limit) {
  // A predicate that never holds reads until the server closes or the limit passes, keeping what
  // arrives in received_.
  read_until(limit, [](const std::string&) { return false; });
  return closed_;
}

std::string get_request(const std::string& target, const std::string& more_headers) {
  // The final CRLF ends the head, so each line of more_headers must carry its own CRLF.
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more_headers + "\r\n";
}

}  // namespace support::http
