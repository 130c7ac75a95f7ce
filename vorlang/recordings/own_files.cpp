/*
 * Opens recording files through FileHandle::open_own and turns its refusal reason into one logged
 * sentence. For one pass over the folder, it collects the entries that are not the user's own
 * plain files, so the pass logs them once.
 */
#include "vorlang/recordings/own_files.h"

#include "support/log.h"

namespace vorlang {
namespace fs = std::filesystem;

namespace {

std::string not_read(const fs::path& path, const std::string& why) {
  return path.string() + " is not read: " + why + "; move it out of " + path.parent_path().string();
}

}  // namespace

support::FileHandle open_recording(const fs::path& path, support::OpenAs how, std::error_code& error,
                                   std::string& refused) {
  std::string why;
  support::FileHandle file = support::FileHandle::open_own(path, how, error, why);
  // An empty reason from open_own means no refusal, so refused stays "" even when error is set.
  refused = why.empty() ? "" : not_read(path, why);
  if (!refused.empty()) support::log::warning("recordings: %s", refused);
  return file;
}

namespace recordings_internal {

std::optional<support::FileStatus> PassedOver::own(const fs::path& path) {
  const std::optional<support::FileStatus> status = support::status_no_follow(path);
  if (!status) return std::nullopt;  // gone meanwhile
  const std::string why = support::not_own_file(*status);
  if (why.empty()) return status;
  // Only the first refused path and reason are kept; later ones only raise the count.
  if (count_++ == 0) {
    first_ = path;
    first_why_ = why;
  }
  return std::nullopt;
}

void PassedOver::log() const {
  if (count_ == 0) return;
  // One file gets the full sentence; several get a count with the first as example.
  if (count_ == 1) {
    support::log::warning("recordings: %s", not_read(first_, first_why_));
    return;
  }
  support::log::warning(
      "recordings: %zu files in %s are not read, none of them your own plain file (%s: %s): move "
      "them out of %s",
      count_, folder_.string(), first_.filename().string(), first_why_, folder_.string());
}

}  // namespace recordings_internal
}  // namespace vorlang
