/*
 * Builds and writes the answer to one request over its connection. head() composes the status line
 * and headers and marks the exchange answered, so every answer form passes through it and a second
 * answer throws. Answers of known size carry Content-Length. file() sends one byte range in pieces
 * of at most FILE_PIECE. error() and event_stream() mark the connection to close after the handler
 * returns.
 */
#include "support/http/exchange.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "support/calendar.h"
#include "support/http/connection.h"
#include "support/http/range.h"

namespace support::http {
namespace {

// This is the largest piece read from a file per write (1 MiB), so a large file never needs a
// buffer of its own size.
constexpr std::size_t FILE_PIECE = 1 << 20;

std::string http_date() {
  const std::time_t now = std::time(nullptr);
  const std::tm utc = support::utc_time(now);
  // Forty bytes leave room for the 29 characters this format produces.
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

std::string reason(int status) {
  const auto phrase = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::string(phrase.data(), phrase.size());
}

void check_header_text(std::string_view text) {
  // A line break inside a header would let a value start a header (or a body) of its own.
  if (text.find_first_of("\r\n") != std::string_view::npos) throw std::invalid_argument("line break in a header");
}

}  // namespace

std::string Exchange::head(int status, const Headers& headers) {
  // Each answer form writes its head here, so a second answer on the same request throws instead
  // of putting a second status line on the stream.
  if (answered_) throw std::logic_error("request answered twice");
  answered_ = true;
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!connection_.options.server_header.empty()) text += "Server: " + connection_.options.server_header + "\r\n";
  text += "Date: " + http_date() + "\r\n";
  for (const auto& [name, value] : connection_.options.headers) text += name + ": " + value + "\r\n";
  // Every name and value the handler supplies is checked before it is appended. A line break
  // throws std::invalid_argument before anything is written.
  for (const auto& [name, value] : headers) {
    check_header_text(name);
    check_header_text(value);
    text += name + ": " + value + "\r\n";
  }
  text += "\r\n";
  return text;
}

void Exchange::write_head(int status, const Headers& headers) { connection_.write(head(status, headers)); }

void Exchange::send(int status, std::string_view content_type, std::string_view body, const Headers& headers) {
  Headers all{{"Content-Type", std::string(content_type)}, {"Content-Length", std::to_string(body.size())}};
  all.insert(all.end(), headers.begin(), headers.end());
  // A caller that passes "Connection: close", in any letter case, makes this the connection's last
  // answer. This is why close must be settled before the write below.
  for (const auto& [name, value] : headers)
    if (equal_ignoring_case(name, "Connection") && equal_ignoring_case(value, "close")) close_after();
  // One write, no wait for the peer between them; on a connection that ends after it, its last.
  connection_.write(head(status, all).append(body), connection_.close);
}

void Exchange::json(int status, const Json& value) {
  send(status, "application/json", dump_json(value), {{"Cache-Control", "no-store"}});
}

void Exchange::file(const std::filesystem::path& path, std::string_view content_type) {
  std::error_code error;
  FileHandle opened = FileHandle::open(path, OpenAs::read, error);
  if (error) throw std::filesystem::filesystem_error("cannot open", path, error);
  file(std::move(opened), path, content_type);
}

void Exchange::file(FileHandle opened, const std::filesystem::path& path, std::string_view content_type) {
  FileStatus status;
  if (const std::error_code error = opened.status(status))
    throw std::filesystem::filesystem_error("cannot read the size of", path, error);
  const std::uint64_t size = status.size;
  // An absent Range header is parsed as empty text, which is neither a part nor unsatisfiable, so
  // the whole file is sent with status 200.
  const ByteRange range = parse_byte_range(request_.header("Range").value_or(""), size);
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    write_head(416, {{"Content-Range", "bytes */" + std::to_string(size)}, {"Content-Length", "0"}});
    return;
  }
  const bool ranged = range.kind == ByteRange::Kind::part;
  const std::uint64_t first = ranged ? range.first : 0;
  // Range bounds are inclusive. For a 1000-byte file and "bytes=100-199", first is 100 and length
  // is 100. Without a range, first is 0 and length is the whole size.
  const std::uint64_t length = ranged ? range.last - range.first + 1 : size;
  Headers headers{{"Content-Type", std::string(content_type)}, {"Accept-Ranges", "bytes"}};
  if (ranged)
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                              "/" + std::to_string(size));
  headers.emplace_back("Content-Length", std::to_string(length));
  headers.emplace_back("Cache-Control", "no-store");
  write_head(ranged ? 206 : 200, headers);

  // A file that cannot be read or became shorter leaves the answer short of its length: the
  // connection must then close, so the peer sees the answer end.
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, FILE_PIECE)));
  std::uint64_t at = first;
  for (std::uint64_t left = length; left > 0;) {
    std::size_t got = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    // read_at may return fewer bytes than `want`; the loop advances by what it got. A read error,
    // a read of zero bytes (the end came early) or a failed write ends the loop.
    if (opened.read_at(piece.data(), want, at, got) || got == 0 ||
        !connection_.write(std::string_view(piece.data(), got)))
      return close_after();
    at += got;
    left -= got;
  }
}

void Exchange::error(int status) {
  const std::string title = std::to_string(status) + " " + reason(status);
  const std::string body =
      "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n";
  send(status, "text/html; charset=utf-8", body, {{"Connection", "close"}});
}

EventStream Exchange::event_stream() {
  // close_after is called before the head is written, so the connection ends after the handler
  // returns, since no length frames a stream.
  close_after();
  write_head(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"Connection", "close"}});
  return EventStream(connection_);
}

// This records the generation in which the request began, not the current one.
// Connection::trusted() therefore fails if the server's generation moved on meanwhile, and a
// recorded 0 never counts.
void Exchange::trust_connection() { connection_.trusted_generation = connection_.request_generation; }

void Exchange::close_after() { connection_.close = true; }

}  // namespace support::http
