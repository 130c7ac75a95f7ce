#include "platforms/platform.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platforms/data_tree.h"
#include "platforms/entry_rights.h"
#include "platforms/program_file.h"
#include "support/env.h"
#include "support/text.h"

namespace platforms {

std::filesystem::path data_dir(const std::filesystem::path& here) {
  const std::string value = support::env_value(DATA_DIR_VARIABLE).value_or("");
  if (!value.empty()) return std::filesystem::path(value);
  return here;
}

namespace {

std::string named(const std::filesystem::path& folder, DataFolderFrom from) {
  switch (from) {
    case DataFolderFrom::variable: return std::string(DATA_DIR_VARIABLE) + " is \"" + folder.string() + "\"";
    case DataFolderFrom::program_folder: return "the data folder is the program's folder " + folder.string();
    case DataFolderFrom::default_folder: return "the data folder is " + folder.string();
  }
  return folder.string();
}

// "a", "a and b", "a, b and c"
std::string listed(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

}  // namespace

#if !defined(_WIN32)
namespace {

// A folder whose refusal is said: how it is named, what would pass for what the programs keep
// there, the way out that always works, and whose entries count as the user's.
struct Judged {
  std::string named;       // "DIZAVERUDIZ_OVOD is \"/d\""
  std::string_view keeps;  // "your settings, keys, phone pairing and models"
  std::string elsewhere;   // "set DIZAVERUDIZ_OVOD to a folder of your own"
  Owners owners = Owners::user;
};

// Why `folder` and what it holds in use (as not_alone_in looks: `trees` with all below them,
// `recordings` by their folders) are not the user's alone, then, as a sentence of its own, which
// of them hold more than a start looks through; "" when neither.
std::string refusal_of(const std::filesystem::path& folder, const Judged& judged,
                       const std::vector<std::filesystem::path>& trees,
                       const std::vector<std::filesystem::path>& recordings) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return "";  // made at start, private
  std::vector<std::string> whys, steps, full_names, full_entries;
  const bool own = st.st_uid == ::geteuid();
  if (!own && !(judged.owners == Owners::user_or_root && st.st_uid == 0)) {
    whys.push_back("it belongs to another account");  // nothing in it can be mended from here
  } else {
    const Writers open_itself = GroupJudge().others_can_write(folder, st.st_mode, st.st_gid);
    if (open_itself) whys.push_back("other accounts can write in it (" + shown(open_itself, st.st_mode) + ")");
    std::vector<std::string> moves, open_entries;
    bool open_by_list = false;
    for (const NotAlone& found : not_alone_in(folder, trees, recordings, judged.owners)) {
      const std::string entry = found.entry.string();
      if (found.foreign) {
        whys.push_back(found.foreign->lexically_relative(folder).string() + " in it belongs to another account");
        moves.push_back("put " + entry + " out of use (mv " + support::text::shell_word(entry) + " " +
                        support::text::shell_word(entry + ".set-aside") + ")");
        continue;  // set aside whole, whatever else it holds
      }
      if (found.open) {
        whys.push_back("other accounts can write " + std::string(found.open->folder ? "in " : "") +
                       found.open->path.lexically_relative(folder).string() + " (" +
                       shown(found.open->writers, found.open->mode) + ")");
        open_entries.push_back(support::text::shell_word(entry));
        open_by_list = open_by_list || found.open->writers.by_access_list();
      }
      if (found.unfinished) {
        full_names.push_back(found.entry.lexically_relative(folder).string());
        full_entries.push_back(entry);
      }
    }
    // The moves come first; another account's entries stay in the folder, set aside, where a
    // chmod of the whole folder would fail on them, so the chmod then names only what is the user's.
    // Only in a folder of the user's own: root's (a program folder root installed) is not the
    // user's to change.
    if (own) steps = moves;
    if (own && (open_itself || !open_entries.empty())) {
      std::string commands;
      const std::string whole = support::text::shell_word(folder.string());
      if (moves.empty()) {
        commands = taking_write_away({whole}, true, open_itself.by_access_list() || open_by_list);
      } else {
        if (open_itself) commands = taking_write_away({whole}, false, open_itself.by_access_list());
        if (!open_entries.empty())
          commands += (commands.empty() ? "" : "; ") + taking_write_away(open_entries, true, open_by_list);
      }
      steps.push_back("take their access away (" + commands + ")");
    }
  }
  std::string said;
  if (!whys.empty()) {
    std::string why;
    for (const std::string& part : whys) why += (why.empty() ? "" : "; ") + part;
    const std::string fix = steps.empty()       ? judged.elsewhere
                            : steps.size() == 1 ? steps.front() + " or " + judged.elsewhere
                                                : listed(steps) + ", or " + judged.elsewhere;
    said = judged.named + ", which is not yours alone (" + why + "), so files others put there would pass for " +
           std::string(judged.keeps) + ": " + fix + ".";
  }
  // Nothing unlooked-at is taken for the user's: a folder the bounds stopped is said apart, as
  // what it is, never as another account's doing.
  if (!full_names.empty()) {
    const bool one = full_names.size() == 1;
    said += (said.empty() ? "" : " ") + judged.named + ", whose " + listed(full_names) + (one ? " holds" : " hold") +
            " more than a start looks through (" + std::to_string(MAX_TREE_ENTRIES) + " entries, " +
            std::to_string(MAX_TREE_DEPTH) + " levels" + (one ? "" : " each") + "), so not all " +
            (one ? "it holds" : "they hold") + " was looked at, and nothing there is used: move some of what " +
            listed(full_entries) + (one ? " holds" : " hold") + " elsewhere, or " + judged.elsewhere + ".";
  }
  return said;
}

}  // namespace
#endif

std::string shared_data_dir_refusal(const std::filesystem::path& folder, DataFolderFrom from, std::string_view keeps,
                                    const std::vector<std::filesystem::path>& used,
                                    const std::vector<std::filesystem::path>& recordings) {
#if defined(_WIN32)
  (void)folder;
  (void)from;
  (void)keeps;
  (void)used;
  (void)recordings;
  return "";
#else
  std::vector<std::filesystem::path> trees = used;
  for (const char* subfolder : DATA_SUBFOLDERS) trees.push_back(folder / subfolder);
  return refusal_of(folder,
                    {named(folder, from), keeps, "set " + std::string(DATA_DIR_VARIABLE) + " to a folder of your own"},
                    trees, recordings);
#endif
}

std::string data_dir_refusal(const std::string& value, const std::string& home, std::string_view keeps,
                             const std::vector<std::filesystem::path>& used,
                             const std::vector<std::filesystem::path>& recordings) {
  if (value.empty()) {
    try {
      return shared_data_dir_refusal(program_folder(), DataFolderFrom::program_folder, keeps, used, recordings);
    } catch (const std::exception&) {
      return "";  // no folder of its own: nothing there to trust or refuse
    }
  }
  if (value[0] == '~') return unexpanded_tilde_refusal(DATA_DIR_VARIABLE, value, home, "the data");
  if (!std::filesystem::path(value).is_absolute()) return relative_data_dir_refusal(value);
  return shared_data_dir_refusal(value, DataFolderFrom::variable, keeps, used, recordings);
}

std::string relative_data_dir_refusal(const std::string& value) {
  const std::string said = std::string(DATA_DIR_VARIABLE) + " is \"" + value +
                           "\": a relative path is taken from the folder each program starts in, and the launcher "
                           "starts the program inside the data folder, so the programs would not share one data "
                           "folder. ";
  std::error_code error;
  std::filesystem::path meant = std::filesystem::absolute(value, error).lexically_normal();
  if (error) return said + "Write the whole path instead.";
  if (!meant.has_filename() && meant.has_relative_path()) meant = meant.parent_path();  // "rz/" names "rz"
  return said + "Write the whole path instead, such as " + meant.string() + ".";
}

std::string unexpanded_tilde_refusal(std::string_view named, const std::string& value, const std::string& home,
                                     std::string_view what) {
  if (value.empty() || value[0] != '~') return "";
  const std::string first = value.substr(0, value.find_first_of("/\\"));
  const std::string said = std::string(named) + " is \"" + value +
                           "\": a \"~\" there is not your home folder (no shell expanded it), and " +
                           std::string(what) + " would go to a folder named \"" + first + "\" in the current folder. ";
  if (first != "~" || home.empty()) return said + "Write the whole path instead.";
  const std::string rest = value.size() > 2 ? value.substr(2) : "";
  const std::filesystem::path meant = rest.empty() ? std::filesystem::path(home) : std::filesystem::path(home) / rest;
  return said + "Write the whole path instead, such as " + meant.string() + ".";
}

std::string own_data_dir_refusal(std::string_view keeps, const std::vector<std::filesystem::path>& used,
                                 const std::vector<std::filesystem::path>& recordings) {
  return data_dir_refusal(support::env_value(DATA_DIR_VARIABLE).value_or(""), support::env_value("HOME").value_or(""),
                          keeps, used, recordings);
}

std::string program_models_refusal(const std::filesystem::path& here, const std::string& data_value) {
#if defined(_WIN32)
  (void)here;
  (void)data_value;
  return "";
#else
  // Unset, the data folder is `here`, which its own check looks through; "~..." is refused.
  if (data_value.empty() || data_value[0] == '~') return "";
  std::error_code data_error, here_error;
  const std::filesystem::path data = std::filesystem::weakly_canonical(data_value, data_error);
  if (!data_error && data == std::filesystem::weakly_canonical(here, here_error) && !here_error) return "";
  return refusal_of(
      here,
      {"models the data folder lacks are read from the program's folder " + here.string(),
       "models that come with the program", "install Sprevo again in a folder of your own", Owners::user_or_root},
      {here / "models"}, {});
#endif
}

std::string own_program_models_refusal() {
  try {
    return program_models_refusal(program_folder(), support::env_value(DATA_DIR_VARIABLE).value_or(""));
  } catch (const std::exception&) {
    return "";  // no folder of its own: no models beside it are read
  }
}

int audio_api_default(DefaultDevices& sd) {
  for (const char* kind : {"input", "output"}) {
    try {
      if (auto api = sd.default_host_api(kind)) return *api;
    } catch (...) {
      // The next kind, or the fallback, answers instead.
    }
  }
  return 0;
}

}  // namespace platforms
