/*
 * Puts a directory link in the model cache for each shipped "models--" entry, keeping real folders
 * and relinking stale links, and stops quietly on any error.
 */
#include "launcher/model_links.h"

#include "support/files.h"

namespace launcher {
namespace fs = std::filesystem;

void link_shipped_models(const fs::path& shipped, const fs::path& cache) {
  std::error_code ec;
  try {
    support::create_private_folders(cache);
  } catch (const fs::filesystem_error&) {
    return;  // no cache to link into
  }
  // A missing shipped folder, or a failed step of the iteration, ends the loop with nothing more
  // linked.
  fs::directory_iterator it(shipped, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("models--", 0) != 0) continue;
    const fs::path link = cache / name;
    const fs::path target = shipped / name;
    std::error_code link_error;
    auto status = fs::symlink_status(link, link_error);
    if (fs::exists(status) && !fs::is_symlink(status)) continue;
    if (fs::is_symlink(status)) {
      fs::path current = fs::read_symlink(link, link_error);
      // A link is kept only when its stored path equals the target exactly.
      if (!link_error && current == target) continue;
      fs::remove(link, link_error);
    }
    fs::create_directory_symlink(target, link, link_error);
  }
}

}  // namespace launcher
