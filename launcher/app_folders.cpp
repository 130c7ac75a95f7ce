#include "launcher/app_folders.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platforms/entry_rights.h"
#include "platforms/libraries.h"
#include "support/file_handle.h"
#include "support/format.h"
#include "support/text.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

enum class Problem { foreign, open, unlooked, unreadable };

struct Finding {
  fs::path path;
  Problem problem;
  std::uint32_t mode = 0;
  bool folder = false;
  bool in_update = false;      // mended by putting the update out of use
  fs::path target;             // what the link at `path` leads to, when the finding is about that
  std::error_code error;       // unreadable: why
  platforms::Writers writers;  // what lets others write it
};

// An entry judged by the rule for code (platforms::judge_code); `rights` judges, as ssh does and
// with its access list, whether others can write it, one for the whole look, so that each group is
// looked up once. `status` is that of `at`, the entry named `path` in the finding.
std::optional<Finding> judge(const fs::path& path, const fs::path& at, const support::FileStatus& status,
                             bool in_update, platforms::GroupJudge& rights) {
  platforms::CodeJudgment judged = platforms::judge_code(at, status, rights);
  switch (judged.trust) {
    case platforms::CodeTrust::foreign: return Finding{path, Problem::foreign, 0, false, in_update};
    case platforms::CodeTrust::open: {
      Finding found{path, Problem::open, status.mode, !status.regular, in_update};
      found.writers = std::move(judged.writers);
      return found;
    }
    case platforms::CodeTrust::trusted: break;
  }
  return std::nullopt;
}

// What the link at `path` leads to (whose owner and write bits count then), named as `shown`, the
// link as the user knows it; nothing when it leads nowhere.
std::optional<Finding> judge_target(const fs::path& path, const fs::path& shown, bool in_update,
                                    platforms::GroupJudge& rights) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  const std::optional<support::FileStatus> reached = error ? std::nullopt : support::status_no_follow(target);
  if (!reached) return std::nullopt;
  auto found = judge(shown, target, *reached, in_update, rights);
  if (found) found->target = target;
  return found;
}

// The entry at `path` and, when it is a link, what it leads to.
std::optional<Finding> judge_named(const fs::path& path, bool in_update, platforms::GroupJudge& rights) {
  const std::optional<support::FileStatus> named = support::status_no_follow(path);
  if (!named) return std::nullopt;  // nothing there: nothing to run or install
  if (auto found = judge(path, path, *named, in_update, rights)) return found;
  if (!named->link) return std::nullopt;
  return judge_target(path, path, in_update, rights);
}

// The libraries in the program's folder, which the program loads as code (its processor modules,
// and the libraries linked to it when they lie there). Each is judged with what it leads to when it
// is a link: the system's loader follows the links it finds there (libggml.so.0 is one).
std::vector<fs::path> libraries_beside(const fs::path& app) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(app, error), end; !error && it != end; it.increment(error))
    if (platforms::library_file_name(it->path().filename().string())) found.push_back(app / it->path().filename());
  std::sort(found.begin(), found.end());
  return found;
}

// Everything below the update folder, breadth first, links looked at and never followed into (what
// a link leads to is judged as an installed link would be); the first entry that is not the
// user's alone, a folder that cannot be read, or the update folder itself when the bounds end the
// look.
std::optional<Finding> look_through_update(const fs::path& update, platforms::GroupJudge& rights) {
  std::error_code error;
  const fs::path root = fs::canonical(update, error);
  if (error) return std::nullopt;
  std::size_t left = MAX_UPDATE_ENTRIES;
  std::deque<std::pair<fs::path, int>> waiting{{root, 0}};
  while (!waiting.empty()) {
    const auto [folder, depth] = waiting.front();
    waiting.pop_front();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (depth + 1 > MAX_UPDATE_DEPTH || left == 0) return Finding{update, Problem::unlooked, 0, true, true};
      --left;
      const std::optional<support::FileStatus> status = support::status_no_follow(it->path());
      if (!status) continue;  // gone since it was listed
      const fs::path shown = update / it->path().lexically_relative(root);
      if (auto found = judge(shown, it->path(), *status, true, rights)) return found;
      if (status->link) {
        if (auto found = judge_target(it->path(), shown, true, rights)) return found;
      } else if (!status->regular && it->is_directory(error)) {
        waiting.emplace_back(it->path(), depth + 1);
      }
    }
    if (error) {
      Finding unread{update, Problem::unreadable, 0, true, true};
      if (folder != root) unread.path /= folder.lexically_relative(root);
      unread.error = error;
      return unread;
    }
  }
  return std::nullopt;
}

// A finding's path as the sentence names it: "it" for the resources folder, a path from it for
// what lies inside, the whole path for what lies above it.
std::string shown(const fs::path& path, const fs::path& res) {
  if (path == res) return "it";
  const fs::path inside = path.lexically_relative(res);
  if (inside.empty() || *inside.begin() == "..") return path.string();
  return inside.string();
}

std::string why(const Finding& found, const fs::path& res) {
  const std::string name = shown(found.path, res);
  switch (found.problem) {
    case Problem::foreign:
      if (!found.target.empty())
        return name + " in it leads to " + found.target.string() + ", which belongs to another account";
      return name + (name == "it" ? "" : " in it") + " belongs to another account";
    case Problem::open: {
      const std::string what = " (" + platforms::shown(found.writers, found.mode) + ")";
      if (!found.target.empty())
        return name + " in it leads to " + found.target.string() + ", which other accounts can write" + what;
      return "other accounts can write " + std::string(found.folder ? "in " : "") + name + what;
    }
    case Problem::unlooked:
      return name + support::format(" holds more than the %zu entries in %d levels that are looked through",
                                    MAX_UPDATE_ENTRIES, MAX_UPDATE_DEPTH);
    case Problem::unreadable: return name + " in it cannot be read (" + found.error.message() + ")";
  }
  return name;
}

}  // namespace

std::string application_refusal(const Layout& layout) {
  platforms::GroupJudge rights;
  std::vector<Finding> found;
  for (const fs::path& folder : layout.holding_folders())
    if (auto seen = judge_named(folder, false, rights)) found.push_back(*seen);
  for (const fs::path& entry : {layout.app(), layout.host})
    if (auto seen = judge_named(entry, false, rights)) found.push_back(*seen);
  for (const fs::path& library : libraries_beside(layout.app()))
    if (auto seen = judge_named(library, false, rights)) found.push_back(*seen);
  const fs::path update = layout.update();
  if (auto seen = judge_named(update, true, rights)) {
    found.push_back(*seen);
  } else if (auto inside = look_through_update(update, rights)) {
    found.push_back(*inside);
  }
  if (found.empty()) return "";

  std::string whys;
  std::vector<std::string> open;
  bool mended_here = true, update_aside = false, unseen_only = true, unreadable = false, open_by_list = false;
  for (const Finding& each : found) {
    whys += (whys.empty() ? "" : "; ") + why(each, layout.res);
    unseen_only = unseen_only && (each.problem == Problem::unlooked || each.problem == Problem::unreadable);
    unreadable = unreadable || each.problem == Problem::unreadable;
    if (each.in_update) {
      update_aside = true;
    } else if (each.problem == Problem::foreign) {
      mended_here = false;  // only the account that owns it could
    } else {
      open.push_back(support::text::shell_word(each.path.string()));
      open_by_list = open_by_list || each.writers.by_access_list();
    }
  }
  const std::string again = "install Sprevo again in a folder of your own";
  const std::string aside = "put the update out of use (mv " + support::text::shell_word(update.string()) + " " +
                            support::text::shell_word(update.string() + ".set-aside") + ")";
  if (unseen_only) {
    // Nothing was found to be others': what could not be seen is refused as what it could hide.
    const std::string fix = unreadable ? "let yourself read and change the update (chmod -R u+rwX " +
                                             support::text::shell_word(update.string()) + ") or " + aside
                                       : aside + " or " + again;
    return "the application folder " + layout.res.string() + " cannot be looked through (" + whys +
           "), so its update could hold a program that others put there, which would run as you: " + fix + ".";
  }
  std::string fix = again;
  if (mended_here) {
    // The update is set aside first, as the data folder's advice sets another account's entries
    // aside before it takes away write access.
    std::vector<std::string> steps;
    if (update_aside) steps.push_back(aside);
    if (!open.empty())
      steps.push_back("take their access away (" + platforms::taking_write_away(open, false, open_by_list) + ")");
    fix = steps.size() == 1 ? steps.front() + " or " + again : steps[0] + " and " + steps[1] + ", or " + again;
  }
  return "the application folder " + layout.res.string() + " is not yours alone (" + whys +
         "), so a program or an update that others put there would run as you: " + fix + ".";
}

}  // namespace launcher
