#include "support/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "support/digest.h"
#include "support/file_handle.h"
#include "support/files.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's state, shared with libcurl's callbacks. No exception may cross libcurl: what a
// sink throws is kept in `error`, the transfer stops, and perform() raises it.
struct Transfer {
  std::function<bool(const char*, size_t)> sink;  // false stops the transfer
  const DownloadOptions* options = nullptr;
  CURL* curl = nullptr;
  int status = 0;                 // of the answer being read (each redirect has its own)
  std::string content_range;      // of the answer being read
  Clock::time_point started;
  std::exception_ptr error;
  bool stopped_on_purpose = false;  // the sink had all it wanted

  std::uint64_t announced() const {
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
  }
  void fail(std::exception_ptr e) {
    if (!error) error = std::move(e);
  }
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  try {
    return transfer->sink(data, bytes) ? bytes : 0;
  } catch (...) {
    transfer->fail(std::current_exception());
    return 0;
  }
}

bool starts_with_ci(const std::string& line, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  if (line.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  }
  return true;
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect or a 100 Continue): its own status and headers.
    auto space = line.find(' ');
    transfer->status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    transfer->content_range.clear();
  } else if (starts_with_ci(line, "content-range:")) {
    transfer->content_range = trimmed(line.substr(14));
  }
  return size * count;
}

// The size the deadline allows for. A size known beforehand is the bound: a server that announces
// more, or sends more, gets no more time for it.
std::uint64_t deadline_size(const DownloadOptions& options, curl_off_t total, curl_off_t done) {
  if (options.expected_size) return *options.expected_size;
  std::uint64_t size = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)),
                                               static_cast<std::uint64_t>(std::max<curl_off_t>(done, 0)));
  return options.max_bytes ? std::min(size, *options.max_bytes) : size;
}

// Runs every second or so, also while nothing arrives: the deadline grows with the size.
int on_progress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  const DownloadOptions& options = *transfer->options;
  const std::uint64_t size = deadline_size(options, total, done);
  auto allowed = options.deadline_base + std::chrono::seconds(size / std::max<std::uint64_t>(options.deadline_rate, 1));
  if (Clock::now() - transfer->started > allowed) {
    transfer->fail(std::make_exception_ptr(DownloadError("the download took too long", 0)));
    return 1;
  }
  return 0;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// A named bundle is the only trust: libcurl keeps its compiled-in folder of authorities (Debian's
// /etc/ssl/certs) beside a CAINFO file unless told otherwise, and the same holds for a proxy's.
void trust_only(CURL* c, const fs::path& bundle) {
  curl_easy_setopt(c, CURLOPT_CAINFO, bundle.c_str());
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, bundle.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, nullptr);
}

bool is_https(const std::string& url) { return starts_with_ci(url, "https://"); }

// Runs one transfer; returns the final HTTP status. Throws DownloadError on transport failures,
// or what a sink raised.
int perform(const std::string& method, const std::string& url, const std::string* body,
            const DownloadOptions& options, Transfer& transfer) {
  global_init();
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) throw DownloadError("cannot start a transfer", 0);
  CURL* c = easy.get();
  char error[CURL_ERROR_SIZE] = {0};
  transfer.options = &options;
  transfer.curl = c;
  transfer.started = Clock::now();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Once on https, stay there: a redirect may not carry the request down to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) trust_only(c, *options.ca_file);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint32_t>(options.low_speed_bytes, 1)));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  Headers headers(nullptr, curl_slist_free_all);
  for (const auto& h : options.headers) headers.reset(curl_slist_append(headers.release(), h.c_str()));
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  transfer.curl = nullptr;
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.stopped_on_purpose)) {
    std::string message = error[0] ? error : curl_easy_strerror(rc);
    throw DownloadError(message, rc == CURLE_WRITE_ERROR ? static_cast<int>(status) : 0);
  }
  return static_cast<int>(status);
}

std::string status_message(int status, const std::string& url) {
  return "HTTP Error " + std::to_string(status) + " for " + url;
}

bool success(int status) { return status >= 200 && status < 300; }

// Why a download stops at a partial file's name that holds no file of this account's, and what to do.
std::string refused_partial(const fs::path& path) {
  return "cannot write " + path.string() + ": it is " + what_stands_at(path) +
         ", where the download keeps its partial file; remove it and try again";
}

// The partial file of a download, closed on every path.
struct PartFile {
  support::FileHandle file;
  void write_all(const char* data, size_t size, const fs::path& path) {
    if (file.write_all(std::string_view(data, size))) throw DownloadError("cannot write " + path.string(), 0);
  }
  // Opens `path` for appending under an exclusive lock, so two processes never write one partial
  // file; emptied when `restart`, else it must still hold the `have` bytes counted before.
  void open_locked(const fs::path& path, bool restart, std::uint64_t have) {
    // Only into this account's own plain file: never through a link, never waiting on a pipe.
    std::error_code error;
    std::string refused;
    file = support::FileHandle::open_own(path, OpenAs::append_or_create, error, refused);
    if (!refused.empty()) throw DownloadError(refused_partial(path), 0);
    if (!file) throw DownloadError("cannot write " + path.string() + ": " + error.message(), 0);
    if (file.lock_exclusive()) {
      throw DownloadError(path.filename().string() + " is being downloaded by another process", 0);
    }
    FileStatus info;
    if (restart ? static_cast<bool>(file.truncate(0)) : file.status(info) || info.size != have) {
      throw DownloadError("cannot continue " + path.string(), 0);
    }
  }
  void finish(const fs::path& path) {
    bool ok = !file.sync();
    ok = !file.close() && ok;
    if (!ok) throw DownloadError("cannot write " + path.string(), 0);
  }
};

// The start and the whole size a "bytes S-E/T" Content-Range names (T may be "*").
struct Range {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> total;
};

std::optional<Range> parse_content_range(const std::string& value) {
  unsigned long long start = 0, end = 0;
  char rest[32] = {0};
  if (std::sscanf(value.c_str(), "bytes %llu-%llu/%31s", &start, &end, rest) != 3 || end < start) return std::nullopt;
  Range range{start, std::nullopt};
  if (std::string(rest) != "*") {
    char* stop = nullptr;
    unsigned long long total = std::strtoull(rest, &stop, 10);
    if (!stop || *stop != '\0' || total <= end) return std::nullopt;
    range.total = total;
  }
  return range;
}

// Streams the body of `url` into `file`, which already holds `have` bytes worth continuing (0:
// none). Returns the bytes the file holds afterwards.
std::uint64_t transfer_to_file(const std::string& url, const fs::path& file, std::uint64_t have,
                               const DownloadOptions& options, const PartialOptions& partial) {
  DownloadOptions request = options;
  if (have > 0) request.headers.push_back("Range: bytes=" + std::to_string(have) + "-");
  if (partial.size && !request.expected_size) request.expected_size = partial.size;
  const std::uint64_t limit =
      std::min(partial.size.value_or(UINT64_MAX), options.max_bytes.value_or(UINT64_MAX));

  PartFile out;
  Transfer transfer;
  bool answered = false;
  bool discard = false;
  std::optional<std::uint64_t> total = partial.size;
  std::uint64_t discarded = 0;
  std::uint64_t received = 0, reported = 0;  // of this transfer
  auto report = [&](bool at_end) {
    if (!options.progress || received == reported) return;
    const std::uint64_t step = options.progress_step;
    if (!at_end && step > 0 && received / step == reported / step) return;
    reported = received;
    options.progress(have, total);
  };
  auto open_file = [&](int status) {
    answered = true;
    if (!success(status)) {
      discard = true;
      return;
    }
    bool restart = true;
    if (have > 0 && status == 206) {
      auto range = parse_content_range(transfer.content_range);
      if (!range || range->start != have || (partial.size && range->total && *range->total != *partial.size)) {
        throw DownloadError(url + " answered a request from byte " + std::to_string(have) + " with the range \"" +
                                transfer.content_range + "\"",
                            206);
      }
      if (!total && range->total) total = range->total;
      restart = false;
    } else {
      have = 0;  // the whole body again: the server ignored the range, or none was asked
    }
    if (!total && transfer.announced() > 0) total = have + transfer.announced();
    out.open_locked(file, restart, have);
  };
  transfer.sink = [&](const char* data, size_t size) {
    if (!answered) open_file(transfer.status);
    if (discard) {  // an error page: read a little, keep none
      transfer.stopped_on_purpose = (discarded += size) >= (64 << 10);
      return !transfer.stopped_on_purpose;
    }
    size_t take = static_cast<size_t>(std::min<std::uint64_t>(size, limit - std::min(have, limit)));
    out.write_all(data, take, file);
    have += take;
    received += take;
    report(false);
    if (take < size) {
      if (!partial.size || have < *partial.size) {
        throw DownloadError(url + " sends more than the " + std::to_string(limit) + " bytes allowed", 0);
      }
      transfer.stopped_on_purpose = true;  // the file is whole; the rest is not read
      return false;
    }
    return true;
  };
  int status = perform("GET", url, nullptr, request, transfer);
  if (status == 416 && have > 0 && transfer.content_range == "bytes */" + std::to_string(have)) {
    return have;  // the partial file already holds the whole file (a kill came before the rename)
  }
  if (!success(status)) throw DownloadError(status_message(status, url), status);
  if (!answered) open_file(status);  // an empty body still makes its file
  report(true);
  out.finish(file);
  if (partial.size && have < *partial.size) throw DownloadError("connection closed early", 0);
  return have;
}

std::uint64_t size_on_disk(const fs::path& file) {
  const std::optional<FileStatus> status = status_no_follow(file);
  if (!status) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) return 0;  // it was there a moment ago: start it afresh
    if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return 0;
    throw DownloadError("cannot read " + file.string() + ": " + ec.message(), 0);
  }
  if (!not_own_file(*status).empty()) throw DownloadError(refused_partial(file), 0);
  return status->size;
}

}  // namespace

fs::path partial_path(const fs::path& dest) {
  fs::path part = dest;
  part += ".part";
  return part;
}

void download_file(const std::string& url, const fs::path& dest, const DownloadOptions& options) {
  if (dest.has_parent_path()) create_private_folders(dest.parent_path());
  fs::path temp = temporary_sibling(dest);
  try {
    transfer_to_file(url, temp, 0, options, PartialOptions{.resume = false});
    fs::rename(temp, dest);
  } catch (const fs::filesystem_error&) {
    std::error_code ec;
    fs::remove(temp, ec);
    throw DownloadError("cannot move " + dest.string() + " into place", 0);
  } catch (...) {
    std::error_code ec;
    fs::remove(temp, ec);
    throw;
  }
}

void download_resumable(const std::string& url, const fs::path& dest, const DownloadOptions& options,
                        const PartialOptions& partial) {
  const fs::path part = partial_path(dest);
  std::uint64_t have = partial.resume ? size_on_disk(part) : 0;
  std::error_code ec;
  if (partial.size && have > *partial.size) {
    fs::remove(part, ec);
    have = 0;
  }
  if (!partial.size || have < *partial.size) transfer_to_file(url, part, have, options, partial);
  if (partial.sha256 && sha256_file(part) != *partial.sha256) {
    fs::remove(part, ec);
    throw DigestMismatch(dest.filename().string() + " arrived damaged; it starts over", 0);
  }
  if (partial.verify) {
    try {
      partial.verify(part);
    } catch (...) {
      fs::remove(part, ec);
      throw;
    }
  }
  fs::rename(part, dest, ec);
  if (ec) throw DownloadError("cannot move " + dest.string() + " into place: " + ec.message(), 0);
}

void download_with_retries(const std::string& url, const fs::path& dest, const DownloadOptions& options,
                           const PartialOptions& partial, const RetryOptions& retry) {
  for (int failed = 0;;) {
    try {
      download_resumable(url, dest, options, partial);
      return;
    } catch (const DigestMismatch&) {
      throw;
    } catch (const DownloadError& error) {
      if (++failed >= retry.attempts) {
        std::throw_with_nested(
            DownloadError("couldn't download " + dest.filename().string() + ": " + error.what(), error.status));
      }
      if (retry.pause) {
        retry.pause(failed);
      } else {
        std::this_thread::sleep_for(std::chrono::seconds(2 + 3 * failed));
      }
    }
  }
}

std::string http_get(const std::string& url, const DownloadOptions& options) {
  auto response = http_request("GET", url, {}, options);
  if (!success(response.status)) throw DownloadError(status_message(response.status, url), response.status);
  return std::move(response.body);
}

HttpResponse http_request(const std::string& method, const std::string& url, const std::string& body,
                          const DownloadOptions& options) {
  HttpResponse response;
  Transfer transfer;
  const std::uint64_t limit = options.max_bytes.value_or(MAX_MEMORY_BODY);
  transfer.sink = [&](const char* data, size_t size) {
    if (response.body.size() + size > limit) {
      throw DownloadError(url + " answered with more than " + std::to_string(limit) + " bytes", 0);
    }
    response.body.append(data, size);
    return true;
  };
  bool has_body = method != "GET" && method != "HEAD";
  response.status = perform(method, url, has_body ? &body : nullptr, options, transfer);
  return response;
}

}  // namespace support
