/*
 * Decides whether a library file, or a folder the system's loader will search, may be loaded from,
 * and asks a library one question. entry_refusal is the shared check: it judges one path with
 * judge_code, and for a link it judges the link and then its canonical target. library_refusal
 * judges the opened file and then its real folder through entry_refusal. library_folder_refusal
 * runs entry_refusal down the chain from `top` and over a bounded breadth-first walk. Each check
 * returns the first LibraryRefusal found and changes nothing on disk.
 */
#include "platforms/libraries.h"

#include <dlfcn.h>

#include <cctype>
#include <system_error>
#include <utility>
#include <vector>

#include "support/file_handle.h"
#include "support/format.h"
#include "support/text.h"

namespace platforms {
namespace fs = std::filesystem;

namespace {

// The step that takes the write access of others away from `named` (quoted for a shell), its
// access list first where that lets them.
std::string taking_away(const std::string& named, const Writers& writers) {
  // The command text comes from taking_write_away for the already quoted name; this only wraps it
  // as the mend of a LibraryRefusal.
  return "take their access away (" + taking_write_away({named}, false, writers.by_access_list()) + ")";
}

// Why the entry at `path` may not be among what the loader reads (a library's folder, or what lies
// in a folder the loader searches): by judge_code, and a link also by what it leads to (named as
// the link).
std::optional<LibraryRefusal> entry_refusal(const fs::path& path, GroupJudge& judge) {
  // status_no_follow looks at the entry itself, so a link is seen as a link and not as what it
  // leads to.
  const std::optional<support::FileStatus> status = support::status_no_follow(path);
  if (!status) return std::nullopt;  // gone since it was listed
  const std::string named = support::text::shell_word(path.string());
  std::optional<support::FileStatus> judged = status;
  fs::path reached = path;
  if (status->link) {
    // A link's own owner counts first: a link made by another account is refused before its target
    // is looked at.
    if (judge_code(path, *status, judge).trust == CodeTrust::foreign)
      return LibraryRefusal{path.string() + " belongs to another account", ""};
    std::error_code error;
    reached = fs::canonical(path, error);
    judged = error ? std::nullopt : support::status_no_follow(reached);
    if (!judged) return std::nullopt;  // leads nowhere: nothing is loaded through it
  }
  const CodeJudgment verdict = judge_code(reached, *judged, judge);
  switch (verdict.trust) {
    case CodeTrust::foreign:
      return LibraryRefusal{
          path.string() + (status->link ? " leads to another account's file" : " belongs to another account"), ""};
    case CodeTrust::open: {
      // Whatever is judged here and is not a regular file is named as a folder, so the text reads
      // "can write in /p" instead of "can write /p".
      const bool folder = !judged->regular;
      // Only an entry that is not a link gets a mend; for a link the mend stays empty, and
      // refusal_sentence then offers only the reinstall step.
      return LibraryRefusal{"other accounts can write " + std::string(folder ? "in " : "") + path.string() + " (" +
                                shown(verdict.writers, judged->mode) + ")",
                            status->link ? "" : taking_away(named, verdict.writers)};
    }
    case CodeTrust::trusted: break;
  }
  return std::nullopt;
}

}  // namespace

bool library_file_name(std::string_view name) {
  for (const std::string_view ending : {".so", ".dylib", ".dll"})
    if (name.size() > ending.size() && name.ends_with(ending)) return true;
  // A versioned name: "libwhisper.so.1.9.1".
  const auto at = name.find(".so.");
  // Examples: "libggml.dylib" passes the ending test, while a bare ".so" fails it because the name
  // must be longer than its ending; ".so.1" fails here because nothing stands before ".so.".
  if (at == std::string_view::npos || at == 0) return false;
  // "libwhisper.so.1.9.1" finds ".so." at 10, and the rest "1.9.1" holds only digits and dots, so
  // it passes; "libx.so.1a" fails on the "a".
  for (const char c : name.substr(at + 4))
    if (c != '.' && !std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string refusal_sentence(const std::string& what, const LibraryRefusal& refused) {
  // Example: what "ggml CPU variant /p/x.so is not loaded" with why "it belongs to another
  // account" and mend "remove it (rm /p/x.so)" gives the sentence ending in "remove it (rm
  // /p/x.so) or " followed by the reinstall step.
  const std::string again = "install Sprevo again in a folder of your own";
  return what + ", since " + refused.why +
         " (code the program loads must be a plain file of yours or root's that no other account can write): " +
         (refused.mend.empty() ? again : refused.mend + " or " + again);
}

std::optional<LibraryRefusal> library_refusal(const fs::path& file, GroupJudge& judge) {
  const std::string named = support::text::shell_word(file.string());
  const std::string remove = "remove it (rm " + named + ")";
  std::error_code error;
  std::string stands;
  // The file is opened first, and the status judged is read from the open handle and not looked up
  // again by name. A non-empty `stands` describes what open_to_read found at the name in place of
  // a plain file, and removing it is the mend.
  const support::FileHandle opened = support::open_to_read(file, support::Owner::any_account, error, stands);
  if (!stands.empty()) return LibraryRefusal{"it is " + stands, remove};
  support::FileStatus status;
  if (opened) error = opened.status(status);
  // Both a failed open and a failed status call end here, with whichever error was set.
  if (!opened || error) return LibraryRefusal{"it cannot be read (" + error.message() + ")", ""};
  const CodeJudgment judged = judge_code(file, status, judge);
  switch (judged.trust) {
    case CodeTrust::foreign: return LibraryRefusal{"it belongs to another account", remove};
    case CodeTrust::open:
      return LibraryRefusal{"other accounts can write it (" + shown(judged.writers, status.mode) + ")",
                            taking_away(named, judged.writers)};
    case CodeTrust::trusted: break;
  }
  // The folder the file really lies in, whatever links its name passes through.
  const fs::path whole = fs::absolute(file, error);
  const fs::path folder = error ? fs::path() : fs::canonical(whole.parent_path(), error);
  if (error) return LibraryRefusal{"its folder cannot be looked at (" + error.message() + ")", ""};
  return entry_refusal(folder, judge);
}

std::optional<LibraryRefusal> library_folder_refusal(const fs::path& folder, const fs::path& top, GroupJudge& judge) {
  // `top` is judged first, then each component on the way down to `folder`, so a folder open to
  // other accounts anywhere above it refuses it; "." and empty components are skipped, and ".."
  // means `folder` does not lie below `top`.
  fs::path at = top;
  if (auto refused = entry_refusal(at, judge)) return refused;
  for (const fs::path& part : folder.lexically_relative(top)) {
    if (part == "." || part.empty()) continue;
    if (part == "..") return LibraryRefusal{folder.string() + " does not lie in " + top.string(), ""};
    at /= part;
    if (auto refused = entry_refusal(at, judge)) return refused;
  }
  // Breadth first, links looked at and never followed into.
  std::size_t left = MAX_LIBRARY_FOLDER_ENTRIES;
  // `waiting` grows while it is walked, so it is read by index; emplace_back may reallocate and
  // would invalidate an iterator.
  std::vector<std::pair<fs::path, int>> waiting{{folder, 0}};
  for (std::size_t next = 0; next < waiting.size(); ++next) {
    const auto [below, depth] = waiting[next];
    std::error_code error;
    for (fs::directory_iterator it(below, error), end; !error && it != end; it.increment(error)) {
      if (left-- == 0 || depth + 1 > MAX_LIBRARY_FOLDER_DEPTH) {
        return LibraryRefusal{support::format("%s holds more than the %zu entries in %d levels that are looked through",
                                              folder.string(), MAX_LIBRARY_FOLDER_ENTRIES, MAX_LIBRARY_FOLDER_DEPTH),
                              ""};
      }
      if (auto refused = entry_refusal(it->path(), judge)) return refused;
      std::error_code kind;
      // Only real folders are queued. is_symlink keeps links to folders out, since entry_refusal
      // has already judged them together with their target. When a kind cannot be read, the error
      // in `kind` only means the entry is not descended into.
      if (it->is_directory(kind) && !it->is_symlink(kind)) waiting.emplace_back(it->path(), depth + 1);
    }
    // An error from opening or advancing the iterator ends its loop and refuses the whole folder.
    if (error) return LibraryRefusal{below.string() + " cannot be looked through (" + error.message() + ")", ""};
  }
  return std::nullopt;
}

std::optional<int> ask_library(const fs::path& library, const char* function) {
  using Question = int (*)();
  // RTLD_NOW binds every symbol at load, so a library with unresolved symbols fails here and
  // yields nullopt. RTLD_LOCAL keeps its symbols from resolving later loads.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::nullopt;
  std::optional<int> answer;
  // The symbol is called as an int function taking no arguments. Its answer is copied out before
  // dlclose, so nothing from the library is used once it is closed.
  if (auto fn = reinterpret_cast<Question>(dlsym(handle, function))) answer = fn();
  dlclose(handle);
  return answer;
}

}  // namespace platforms
