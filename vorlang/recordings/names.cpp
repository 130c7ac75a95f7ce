/*
 * Turns typed text into a file name, checks the bare file names the page asks for, and renames all
 * of a recording's files. rename_recording lists the folder through _recording_parts and refuses
 * while the recording's call is running. It checks every destination before moving anything, and
 * after a failed move it puts back the files already moved, in reverse order. File moves and retry
 * waits go through the FileOps it is given, or the default ones.
 */
#include "vorlang/recordings/names.h"

#include <unicode/utf8.h>

#include <system_error>
#include <vector>

#include "support/file_handle.h"
#include "support/log.h"
#include "support/text.h"
#include "support/utf8.h"
#include "vorlang/recordings/listing.h"
#include "vorlang/recordings/text_utils.h"

namespace vorlang {
namespace fs = std::filesystem;
using namespace recordings_internal;

namespace {

// Unicode space separators and line breaks, which clean_name folds into one blank. Tab, newline
// and other codes below U+0020 never reach this test, because is_bad_name_char drops them first: a
// tab between two letters is removed, not turned into a blank.
bool is_name_space(UChar32 c) {
  return c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A rename refused for permission is tried up to 8 times with 0.25 s between tries, so it waits at
// most 7 × 0.25 = 1.75 s before rolling back.
const int kAttempts = 8;
const double kRetryWaitS = 0.25;

bool permission_refused(const std::system_error& e) {
  return e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted;
}

// Uses the error code's text, or what() when that text is empty.
std::string describe(const std::system_error& e) {
  std::string text = e.code().message();
  return text.empty() ? std::string(e.what()) : text;
}

}  // namespace

bool is_bad_name_char(char32_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// Example: "  My  call. " gives "My call". The leading run writes a blank before M, which is
// erased below. The inner run becomes one blank, the trailing run is never written, and the final
// dot is popped.
std::string clean_name(const std::string& name) {
  if (name.empty()) return {};
  const std::string text = support::utf8::repair(name);
  // Drop the bad characters and fold each run of white space into one blank.
  std::string out;
  bool in_space = false;
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // Malformed UTF-8 gives a negative c and is skipped like a bad character, without ending a
    // space run.
    if (c < 0 || is_bad_name_char(static_cast<char32_t>(c))) continue;
    if (is_name_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space) out.push_back(' ');
    in_space = false;
    out.append(text.data() + start, static_cast<size_t>(i - start));
  }
  // A trailing space run was never written; a leading one became a blank at the front.
  if (!out.empty() && out.front() == ' ') out.erase(0, 1);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  out = support::utf8::cut(out, 120);
  // The reserved-name check runs on the lower-cased name, so any letter case of a reserved name
  // yields "".
  if (is_reserved_name(support::text::lower(out))) return {};
  return out;
}

std::optional<fs::path> recording_file(const fs::path& outdir, const std::string& fname) {
  // A bare name only, nothing that could reach outside the folder, and one the listing shows.
  if (!page_file_name(fname) || fs::path(fname).filename().string() != fname) return std::nullopt;
  // The extension is compared in lower case, so a ".WAV" file is served too.
  auto ext = ascii_lower(extension_of(fname));
  if (ext != ".wav" && ext != ".txt") return std::nullopt;
  fs::path path = outdir / fname;
  // A regular file itself: a link is never followed.
  const auto status = support::status_no_follow(path);
  if (!status || !status->regular) return std::nullopt;
  return path;
}

std::string rename_recording(const fs::path& outdir, const std::string& old, const std::string& new_name,
                             const std::string& active, std::shared_ptr<FileOps> files) {
  if (!files) files = default_file_ops();
  auto groups = _recording_parts(outdir);
  const std::string cleaned = clean_name(new_name);
  const RecordingGroup* group = groups.find(old);
  // The old name is looked up before the new one is judged, so a vanished recording is reported
  // first.
  if (!group) return "That recording isn't there any more.";

  std::vector<fs::path> sources;
  if (group->txt) sources.push_back(*group->txt);
  for (auto& wav : group->wavs) sources.push_back(wav);
  for (auto& redo : group->redos) sources.push_back(redo);

  // The running call's files keep their names, also a replay's transcript listed under the
  // recording it replays.
  bool running = old == active;
  if (!active.empty())
    for (auto& source : sources) running = running || stem_of(source.filename().string()) == active;
  if (running) return "That call is still going. Rename it after you end it.";
  if (cleaned.empty()) return "Type a name (letters, numbers, spaces; not < > : \" / \\ | ? *).";
  // The same cleaned name means nothing to move, and this counts as success.
  if (cleaned == old) return "";

  struct Move {
    fs::path from, to;
    bool same_file = false;  // only the letter case differs, on a disk that ignores it
  };
  std::vector<Move> moves;
  for (auto& source : sources) {
    std::string file = source.filename().string();
    // Only the first old.size() characters are replaced: with old "call-1", file "call-1-2.wav"
    // and new "Team", the result is "Team-2.wav".
    moves.push_back({source, outdir / (cleaned + file.substr(old.size()))});
  }
  for (auto& move : moves) {
    std::error_code ec;
    // symlink_status is used, so a link or a broken link at the destination also counts as taken.
    // Every destination is checked before the first move.
    if (!fs::exists(fs::symlink_status(move.to, ec))) continue;
    std::error_code same_ec;
    bool same = support::text::lower(move.to.filename().string()) == support::text::lower(move.from.filename().string()) &&
                fs::equivalent(move.from, move.to, same_ec) && !same_ec;
    if (!same) return "\"" + move.to.filename().string() + "\" already exists. Pick another name.";
    move.same_file = true;
  }

  std::vector<const Move*> done;
  for (auto& move : moves) {
    for (int attempt = 1;; ++attempt) {
      try {
        // Never replace a file: a destination that appeared since the check stops the rename.
        if (move.same_file) files->rename(move.from, move.to);
        else files->rename_noreplace(move.from, move.to);
        done.push_back(&move);
        break;
      } catch (const std::system_error& e) {
        // Only permission refusals are retried. Any other error, or the eighth refusal, rolls
        // back.
        if (permission_refused(e) && attempt < kAttempts) {
          files->sleep(kRetryWaitS);
          continue;
        }
        // Undo runs newest first, each step using the same kind of rename as its move. The move
        // that failed is not in done. A file that cannot be moved back is only logged, and the
        // others are still moved back.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
          try {
            if ((*it)->same_file) files->rename((*it)->to, (*it)->from);
            else files->rename_noreplace((*it)->to, (*it)->from);
          } catch (const std::exception& back) {
            support::log::warning("could not move %s back: %s", (*it)->to.filename().string(), std::string(back.what()));
          }
        }
        return "Couldn't rename it (" + describe(e) + "). Is it open in another program?";
      }
    }
  }
  support::log::info("renamed recording %s -> %s", old, cleaned);
  return "";
}

}  // namespace vorlang
