#include "platforms/data_tree.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <deque>
#include <optional>
#include <system_error>
#include <utility>

#include "platforms/entry_rights.h"

namespace platforms {
namespace fs = std::filesystem;

namespace {

fs::path absolute_of(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

// Where `folder` lies inside the data folder `base` (absolute), from the data folder's entry that
// holds it down; nullopt when it lies elsewhere or is the data folder itself.
std::optional<fs::path> inside_of(const fs::path& base, const fs::path& folder) {
  const fs::path inside = absolute_of(folder).lexically_relative(base);
  if (inside.empty() || *inside.begin() == "." || *inside.begin() == "..") return std::nullopt;
  return inside;
}

#if !defined(_WIN32)
bool owned(uid_t owner, Owners owners) {
  return owner == ::geteuid() || (owners == Owners::user_or_root && owner == 0);
}

// Breadth first, so that what lies near the data folder is seen before a bound is reached; an
// entry of another account ends the look there (nothing below it can be mended but by moving it).
// The entry itself and every entry listed below it count against its own bound.
NotAlone look_through(const fs::path& entry, GroupJudge& judge, Owners owners) {
  NotAlone found{entry, std::nullopt, std::nullopt};
  std::size_t left = MAX_TREE_ENTRIES - 1;
  std::deque<std::pair<fs::path, int>> waiting{{entry, 1}};
  while (!waiting.empty()) {
    const auto [path, depth] = waiting.front();
    waiting.pop_front();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone since it was listed
    if (!owned(st.st_uid, owners)) {
      found.foreign = path;
      break;
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (!found.open && (folder || S_ISREG(st.st_mode)))
      if (Writers writers = judge.others_can_write(path, st.st_mode, st.st_gid))
        found.open = OpenEntry{path, static_cast<std::uint32_t>(st.st_mode & 07777), folder, std::move(writers)};
    if (!folder) continue;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      if (depth >= MAX_TREE_DEPTH || left == 0) {
        found.unfinished = true;
        break;
      }
      --left;
      waiting.emplace_back(it->path(), depth + 1);
    }
  }
  return found;
}

// Each folder from the data folder's entry down to the recordings folder `inside`, by itself:
// what they hold is not listed. The look ends at the first name that is missing (made private when
// the first call needs it) or no folder (a link is looked at, never followed).
void look_along(const fs::path& data, const fs::path& inside, NotAlone& found, GroupJudge& judge, Owners owners) {
  fs::path path = data;
  for (const fs::path& name : inside) {
    path /= name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!owned(st.st_uid, owners)) {
      found.foreign = path;
      return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    if (!found.open)
      if (Writers writers = judge.others_can_write(path, st.st_mode, st.st_gid))
        found.open = OpenEntry{path, static_cast<std::uint32_t>(st.st_mode & 07777), true, std::move(writers)};
  }
}
#endif

}  // namespace

std::vector<NotAlone> not_alone_in(const fs::path& data, const std::vector<fs::path>& used,
                                   const std::vector<fs::path>& recordings, Owners owners) {
  std::vector<NotAlone> found;
#if !defined(_WIN32)
  const fs::path base = absolute_of(data);
  std::vector<fs::path> trees;  // the entries looked through with all they hold
  for (const fs::path& folder : used)
    if (const auto inside = inside_of(base, folder)) {
      const fs::path entry = data / *inside->begin();
      if (std::find(trees.begin(), trees.end(), entry) == trees.end()) trees.push_back(entry);
    }
  GroupJudge judge;
  std::vector<NotAlone> along;
  for (const fs::path& folder : recordings) {
    const auto inside = inside_of(base, folder);
    if (!inside) continue;
    const fs::path entry = data / *inside->begin();
    if (std::find(trees.begin(), trees.end(), entry) != trees.end()) continue;
    auto seen = std::find_if(along.begin(), along.end(), [&](const NotAlone& each) { return each.entry == entry; });
    if (seen == along.end()) seen = along.insert(along.end(), NotAlone{entry, std::nullopt, std::nullopt});
    if (!seen->foreign) look_along(data, *inside, *seen, judge, owners);
  }
  for (NotAlone& seen : along)
    if (seen.foreign || seen.open) found.push_back(std::move(seen));
  for (const fs::path& entry : trees) {
    NotAlone seen = look_through(entry, judge, owners);
    if (seen.foreign || seen.open || seen.unfinished) found.push_back(std::move(seen));
  }
#else
  (void)data;
  (void)used;
  (void)recordings;
  (void)owners;
#endif
  return found;
}

}  // namespace platforms
