#include "fetchery/fetch.h"

#include <cerrno>
#include <iostream>
#include <system_error>

#include "fetchery/context.h"
#include "fetchery/progress.h"
#include "support/download.h"

namespace fetchery {
namespace fs = std::filesystem;

void fetch(const std::string& url, const fs::path& dest) { fetch(program_context().settings, url, dest); }

void fetch(const Settings& settings, const std::string& url, const fs::path& dest) {
  std::cout << "  downloading " << url.substr(url.rfind('/') + 1) << " ..." << std::endl;
  fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  if (!fs::is_directory(folder)) {
    throw std::system_error(ENOENT, std::generic_category(), "no folder for " + dest.string());
  }
  // Only the shipped authorities are trusted: without the bundle nothing is downloaded at all,
  // rather than falling back on whatever the system's store holds.
  std::error_code ec;
  if (settings.ca_file && !fs::is_regular_file(*settings.ca_file, ec)) {
    throw support::DownloadError("the certificate bundle " + settings.ca_file->string() +
                                     " is missing, so nothing can be downloaded safely",
                                 0);
  }
  support::DownloadOptions options;
  options.ca_file = settings.ca_file;
  options.connect_timeout = std::chrono::seconds(60);
  options.stall_timeout = std::chrono::seconds(60);
  options.progress_step = 1 << 20;  // reports follow 1 MiB reads
  ProgressTens tens(dest.filename().string());
  options.progress = [&](std::uint64_t done, std::optional<std::uint64_t> total) {
    tens.update(done, total.value_or(0));
  };
  // The body arrives as "<dest>.part", emptied first, and replaces `dest` only once it is whole.
  support::download_resumable(url, dest, options, {.resume = false});
}

}  // namespace fetchery
