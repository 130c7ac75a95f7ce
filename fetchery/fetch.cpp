#include "fetchery/fetch.h"

#include <cerrno>
#include <exception>
#include <iostream>
#include <system_error>

#include "fetchery/catalogue.h"
#include "fetchery/progress.h"
#include "support/download.h"

namespace fetchery {
namespace fs = std::filesystem;

void fetch(const std::string& url, const fs::path& dest) {
  std::cout << "  downloading " << url.substr(url.rfind('/') + 1) << " ..." << std::endl;
  fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  if (!fs::is_directory(folder)) {
    throw std::system_error(ENOENT, std::generic_category(), "no folder for " + dest.string());
  }
  Settings current = settings();
  support::DownloadOptions options;
  options.ca_file = current.ca_file;
  ProgressTens tens(dest.filename().string());
  // The transfer runs inside libcurl, which an exception must not cross: an error of the hook
  // is kept, no further reports are made, and it is raised once the transfer is over.
  std::exception_ptr hook_error;
  options.progress = [&](std::uint64_t done, std::optional<std::uint64_t> total) {
    if (hook_error) return;
    try {
      tens.update(done, total.value_or(0));
    } catch (...) {
      hook_error = std::current_exception();
    }
  };
  // The body arrives as "<dest>.part", which replaces `dest` only after a clean transfer.
  fs::path part = dest;
  part += ".part";
  support::download_file(url, part, options);
  if (hook_error) {
    std::error_code ec;
    fs::remove(part, ec);
    std::rethrow_exception(hook_error);
  }
  fs::rename(part, dest);
}

}  // namespace fetchery
