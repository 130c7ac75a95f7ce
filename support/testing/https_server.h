// A local HTTPS server for tests: serves a folder on 127.0.0.1 over TLS with a throw-away
// certificate made for the test, or scripted answers standing in for a service, and records
// every request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/testing/temp_dir.h"

namespace support::testing {

class HttpsServer {
 public:
  explicit HttpsServer(std::filesystem::path root);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string url(const std::string& path) const;  // "https://127.0.0.1:<port>" + path
  // The same files over plain HTTP on another port.
  std::string plain_url(const std::string& path) const;
  std::string host() const;                         // "127.0.0.1:<port>"
  const std::filesystem::path& ca_file() const { return cert_; }
  const std::filesystem::path& root() const { return root_; }

  // Answer `path` with an error status, or send only the first `bytes` of it and drop the link.
  void fail(const std::string& path, int status);
  void cut(const std::string& path, size_t bytes);
  void redirect(const std::string& path, const std::string& to);  // a path or a whole URL
  // Answer any range request for `path` with 206 from byte `start`, whatever was asked.
  void range_from(const std::string& path, size_t start);
  // Send `path` at `bytes_per_second`, announcing `announced` bytes when given (a lie, then).
  void drip(const std::string& path, size_t bytes_per_second, std::optional<std::uint64_t> announced = {});
  // Serve `path` normally again.
  void clear(const std::string& path);
  // Answer requests for `path` (a service's address) with `answers` in turn, the last one again
  // for every later request.
  struct Answer {
    int status = 200;
    std::string body;
  };
  void answer_in_turn(const std::string& path, const std::vector<Answer>& answers);
  // Keep requests for `path` waiting (at most a minute) until release(path), all but the first
  // `passing` that came since the server started.
  void hold(const std::string& path, int passing = 0);
  void release(const std::string& path);
  // Every request so far: {"method", "path", "headers"}, and "body" for a POST.
  std::vector<Json> requests() const;

 private:
  void write_rules();
  void set_rule(const std::string& path, Json rule);

  std::filesystem::path root_;
  TempDir work_;
  std::filesystem::path cert_, rules_file_, log_file_;
  Json rules_ = Json::object();
  int pid_ = -1;
  int port_ = 0;
  int plain_port_ = 0;
};

// A certificate for 127.0.0.1 (and its key) signed by nobody the server's clients trust, made
// when this library was built.
struct TestCertificate {
  std::filesystem::path cert, key;
};
TestCertificate test_certificate();

}  // namespace support::testing
