// One request and its answer, as a handler sees them. The handler runs on the connection's own
// thread and may block (an event stream holds its thread for its whole life).
//
//   void ping(support::http::Exchange& ex) {
//     ex.json(200, {{"app", "talvero"}});
//   }
//   void recording(support::http::Exchange& ex) {
//     ex.file(path, "audio/wav");            // honours one "Range", answers 200, 206 or 416
//   }
//
// Every answer but the event stream and the standard error answer carries its exact length,
// so the connection stays open for the next request. Write failures (the peer went away) are
// not errors for the handler: the connection is simply closed after it returns.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/file_handle.h"
#include "support/http/event_stream.h"
#include "support/http/request.h"
#include "support/json.h"

namespace support::http {

struct Connection;

class Exchange {
 public:
  Exchange(Connection& connection, const Request& request) : connection_(connection), request_(request) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const Request& request() const { return request_; }

  // Status `status` with "Content-Type", "Content-Length", then `headers` in order, then the
  // body in one write.
  void send(int status, std::string_view content_type, std::string_view body, const Headers& headers = {});
  // The one-line JSON text of `value` ("application/json", "Cache-Control: no-store").
  void json(int status, const Json& value);
  // The file at `path` with one byte range from the request's "Range" header: 200, 206 or 416.
  // Sent in pieces of at most 1 MiB. Throws std::filesystem::filesystem_error when the file
  // cannot be opened without waiting or its size cannot be read (nothing has been written then).
  void file(const std::filesystem::path& path, std::string_view content_type);
  // The same for a file opened already (one the caller has judged, such as through
  // FileHandle::open_own); `path` names it in an error.
  void file(FileHandle opened, const std::filesystem::path& path, std::string_view content_type);
  // The standard answer for an error status: a short HTML text, and the connection closes.
  void error(int status);
  // Starts an event stream: status 200 with "text/event-stream", no length; the connection
  // closes when the stream's handler returns.
  EventStream event_stream();

  // Says that this request proved its sender's right (the code or token it carried): the
  // connection is the user's until the server's trust ends (Server::end_trust). A server that
  // is full makes room by cutting connections that never proved it first (see Limits). The
  // right counts from the moment this request arrived: when the trust ended meanwhile, the
  // connection stays a stranger's.
  void trust_connection();
  // Closes the connection after this request.
  void close_after();
  bool answered() const { return answered_; }

 private:
  std::string head(int status, const Headers& headers);  // status line and headers, once per request
  void write_head(int status, const Headers& headers);

  Connection& connection_;
  const Request& request_;
  bool answered_ = false;
};

}  // namespace support::http
