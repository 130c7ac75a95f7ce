// HTTP(S) transfers on libcurl: certificates always checked, the header "User-Agent: Sprevo",
// redirects followed (never from https down to plain http), progress reported, time bounded by a
// low-speed limit and a deadline that grows with the size, bodies in memory capped, and a
// downloaded file moved into place only once it has arrived whole (and matched its digest).
//
//   support::DownloadOptions options;
//   options.progress = [](std::uint64_t done, std::optional<std::uint64_t> total) { ... };
//   support::download_resumable(url, folder / "voice.onnx", options, {.size = n, .sha256 = sha});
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
  // Called as bytes arrive: bytes of the file so far and its size when known.
  std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)> progress;
  // Report once per this many bytes of a transfer (and at its end), as a reader taking pieces
  // of this size would; 0 reports every piece the network delivers.
  std::uint64_t progress_step = 0;
  // The certificate authorities trusted, in place of the system's store and never beside it (a
  // shipped bundle, or a test's throw-away authority); the system's store when empty.
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> headers;  // "Name: value"
  // Off for requests that carry a key in a header: libcurl sends custom headers to whatever host
  // a redirect names, so such a request answers a redirect with its 3xx status instead.
  bool follow_redirects = true;
  std::string user_agent = "Sprevo";
  std::chrono::seconds connect_timeout{30};
  // Give up when fewer than `low_speed_bytes` a second arrive for `stall_timeout`.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds stall_timeout{60};
  // Overall deadline: `deadline_base` plus the size at `deadline_rate` bytes a second. The size
  // is the expected size when one is known (a catalogue's, say); else the larger of the
  // announced length and what has arrived, at most `max_bytes`. So a slow trickle runs out of
  // time while an honest large download gets what it needs, and a server that announces a huge
  // length gets no more time than the file it should be sending needs.
  std::chrono::seconds deadline_base{300};
  std::uint64_t deadline_rate = 32 * 1024;
  std::optional<std::uint64_t> expected_size;
  // Most bytes one body may bring; in-memory answers default to MAX_MEMORY_BODY.
  std::optional<std::uint64_t> max_bytes;
};

// What an answer held in memory may weigh unless the caller says otherwise.
inline constexpr std::uint64_t MAX_MEMORY_BODY = std::uint64_t{32} << 20;

class DownloadError : public std::runtime_error {
 public:
  DownloadError(const std::string& message, int status) : std::runtime_error(message), status(status) {}
  int status;  // the HTTP status, 0 when none came back
};

// A finished file whose SHA-256 differs from the one expected; its partial file is deleted.
class DigestMismatch : public DownloadError {
 public:
  using DownloadError::DownloadError;
};

// Downloads `url` into `dest` (its folder is created). The file is written under a temporary
// name beside `dest` and renamed into place only when complete; on any failure nothing is left
// behind and DownloadError is thrown. An HTTP status other than 2xx is a failure.
void download_file(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options = {});

// What a download through a partial file must match, and whether it may continue one.
struct PartialOptions {
  // Continue an existing partial file with a range request; false starts from the first byte.
  bool resume = true;
  // The file's size: a partial file above it is dropped, one of exactly this size is only
  // verified, and no more than this is ever written.
  std::optional<std::uint64_t> size;
  // Lower-case hexadecimal SHA-256 the finished file must have.
  std::optional<std::string> sha256;
  // A check of the finished partial file before it is moved into place (a file format's own
  // structure, say); what it throws is raised, and the partial file is deleted.
  std::function<void(const std::filesystem::path& part)> verify;
};

// Downloads `url` into `dest` (whose folder must exist) through the one partial file
// "<dest>.part" beside it. The partial file is opened once the answer has arrived. With
// `resume`, an existing partial file is continued from its size with a Range request: a 206
// whose Content-Range starts elsewhere is refused (the partial file stays as it was), a 200
// starts the file afresh. The finished file is checked against the size and digest given and
// only then renamed over `dest`. Failures throw DownloadError and leave the partial file with
// what arrived (DigestMismatch and a failed `verify` delete it); `dest` is untouched by any failure.
// The partial file is written under an exclusive lock: a second download of the same file, in
// this or another process, fails instead of writing into it. It is only ever this account's own
// plain file: a link, a pipe or another account's file at its name is neither read nor written,
// and the failure says what stands there and that it is to be removed.
void download_resumable(const std::string& url, const std::filesystem::path& dest,
                        const DownloadOptions& options = {}, const PartialOptions& partial = {});

// How often a download through a partial file is tried, and the pause before each retry.
struct RetryOptions {
  int attempts = 5;
  // Called with the number of failed attempts so far (1, 2, ...) before the next one; the
  // default sleeps 2 + 3 × that many seconds.
  std::function<void(int failed)> pause;
};

// download_resumable, tried again after a failed transfer (each attempt continues the partial
// file). A digest mismatch and a failed `verify` are not retried. After the last attempt it
// throws DownloadError "couldn't download <file name of dest>: <last error>", the last error
// nested in it.
void download_with_retries(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                           const PartialOptions& partial, const RetryOptions& retry = {});

// The partial file download_resumable writes for `dest`.
std::filesystem::path partial_path(const std::filesystem::path& dest);

// GET into memory (at most max_bytes, MAX_MEMORY_BODY by default); throws DownloadError like
// download_file.
std::string http_get(const std::string& url, const DownloadOptions& options = {});

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Any method with an optional body; HTTP error statuses come back as they are (no throw);
// transport failures and oversized bodies throw DownloadError with status 0.
HttpResponse http_request(const std::string& method, const std::string& url, const std::string& body,
                          const DownloadOptions& options = {});

}  // namespace support
