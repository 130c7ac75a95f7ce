#include "support/download.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "support/files.h"

namespace support {
namespace {

namespace fs = std::filesystem;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::function<bool(const char*, size_t)> sink;
  const DownloadOptions* options = nullptr;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  return transfer->sink(data, bytes) ? bytes : 0;
}

int on_progress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->options->progress && done > 0) {
    std::optional<std::uint64_t> known;
    if (total > 0) known = static_cast<std::uint64_t>(total);
    transfer->options->progress(static_cast<std::uint64_t>(done), known);
  }
  return 0;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Runs one transfer; returns the HTTP status. Throws DownloadError on transport failures.
int perform(const std::string& method, const std::string& url, const std::string* body,
            const DownloadOptions& options, Transfer& transfer) {
  global_init();
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) throw DownloadError("cannot start a transfer", 0);
  CURL* c = easy.get();
  char error[CURL_ERROR_SIZE] = {0};
  transfer.options = &options;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  if (options.total_timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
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
  if (rc != CURLE_OK) {
    std::string message = error[0] ? error : curl_easy_strerror(rc);
    throw DownloadError(message, rc == CURLE_WRITE_ERROR ? static_cast<int>(status) : 0);
  }
  return static_cast<int>(status);
}

std::string status_message(int status, const std::string& url) {
  return "HTTP Error " + std::to_string(status) + " for " + url;
}

}  // namespace

void download_file(const std::string& url, const fs::path& dest, const DownloadOptions& options) {
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
  fs::path temp = temporary_sibling(dest);
  std::FILE* file = std::fopen(temp.c_str(), "wbxe");
  if (!file) throw DownloadError("cannot write " + dest.string(), 0);
  int status = 0;
  bool bad_status = false;
  Transfer transfer;
  transfer.sink = [&](const char* data, size_t size) {
    return std::fwrite(data, 1, size, file) == size;
  };
  try {
    status = perform("GET", url, nullptr, options, transfer);
    bad_status = status < 200 || status >= 300;
  } catch (...) {
    std::fclose(file);
    std::error_code ec;
    fs::remove(temp, ec);
    throw;
  }
  bool written = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  written = std::fclose(file) == 0 && written;
  std::error_code ec;
  if (bad_status) {
    fs::remove(temp, ec);
    throw DownloadError(status_message(status, url), status);
  }
  if (!written) {
    fs::remove(temp, ec);
    throw DownloadError("cannot write " + dest.string(), 0);
  }
  fs::rename(temp, dest, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw DownloadError("cannot move " + dest.string() + " into place", 0);
  }
}

std::string http_get(const std::string& url, const DownloadOptions& options) {
  auto response = http_request("GET", url, {}, options);
  if (response.status < 200 || response.status >= 300)
    throw DownloadError(status_message(response.status, url), response.status);
  return response.body;
}

HttpResponse http_request(const std::string& method, const std::string& url, const std::string& body,
                          const DownloadOptions& options) {
  HttpResponse response;
  Transfer transfer;
  transfer.sink = [&](const char* data, size_t size) {
    response.body.append(data, size);
    return true;
  };
  bool has_body = method != "GET" && method != "HEAD";
  response.status = perform(method, url, has_body ? &body : nullptr, options, transfer);
  return response;
}

}  // namespace support
