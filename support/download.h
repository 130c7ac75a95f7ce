// HTTP(S) transfers on libcurl: certificates always checked, the header "User-Agent: Sprevo",
// redirects followed (http and https only), progress reported, and a downloaded file moved into
// place only once it has arrived whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace support {

struct DownloadOptions {
  // Called as bytes arrive: bytes so far and the total when the server told it.
  std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)> progress;
  // An extra certificate authority file (tests use a throw-away one); the system's store otherwise.
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> headers;  // "Name: value"
  std::string user_agent = "Sprevo";
  std::chrono::seconds connect_timeout{30};
  // Give up when less than one byte a second arrives for this long.
  std::chrono::seconds stall_timeout{60};
  // Whole-transfer limit; zero for none.
  std::chrono::seconds total_timeout{0};
};

class DownloadError : public std::runtime_error {
 public:
  DownloadError(const std::string& message, int status) : std::runtime_error(message), status(status) {}
  int status;  // the HTTP status, 0 when none came back
};

// Downloads `url` into `dest` (its folder is created). The file is written under a temporary
// name beside `dest` and renamed into place only when complete; on any failure nothing is left
// behind and DownloadError is thrown. An HTTP status other than 2xx is a failure.
void download_file(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options = {});

// GET into memory; throws DownloadError like download_file.
std::string http_get(const std::string& url, const DownloadOptions& options = {});

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Any method with an optional body; HTTP error statuses come back as they are (no throw);
// transport failures throw DownloadError with status 0.
HttpResponse http_request(const std::string& method, const std::string& url, const std::string& body,
                          const DownloadOptions& options = {});

}  // namespace support
