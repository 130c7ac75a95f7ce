#include "vorlang/recordings/repair.h"

#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/clock.h"
#include "support/file_handle.h"
#include "support/log.h"
#include "support/wav.h"
#include "vorlang/config/module.h"
#include "vorlang/recordings/constants.h"
#include "vorlang/recordings/own_files.h"
#include "vorlang/recordings/text_utils.h"

namespace vorlang {
namespace fs = std::filesystem;
using namespace recordings_internal;

namespace {

const char* const kRepairTrailer =
    "unexpectedly (the app was closed or the PC shut down); audio and transcript are complete up to that moment\n";

void check(const fs::path& path, std::error_code error) {
  if (error) throw fs::filesystem_error("cannot repair", path, error);
}

// A transcript is read whole to find its trailer; one larger than this belongs to no call.
constexpr std::uint64_t MAX_TRANSCRIPT_BYTES = 256ull << 20;

// Entries are taken only when they are the user's own plain files themselves: a link is never
// followed, so the repair cannot be led to write outside the folder, and another account's file
// is never read or written.
std::optional<support::FileStatus> regular_no_follow(const fs::path& path) {
  auto status = support::status_no_follow(path);
  if (!status || !support::not_own_file(*status).empty()) return std::nullopt;
  return status;
}

support::FileHandle open_checked(const fs::path& path, support::OpenAs how) {
  std::error_code error;
  std::string refused;
  support::FileHandle f = open_recording(path, how, error, refused);
  check(path, error);
  return f;
}

void patch_wav(const fs::path& wav) {
  support::FileHandle f = open_checked(wav, support::OpenAs::read_write);
  support::FileStatus st;
  check(wav, f.status(st));
  if (st.size < 44) return;
  char header[44];
  std::size_t got = 0;
  check(wav, f.read_at(header, sizeof header, 0, got));
  if (got != sizeof header) check(wav, std::make_error_code(std::errc::io_error));
  if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 36, "data", 4) != 0) return;
  const uint64_t size = st.size;
  if (size - 8 > 0xFFFFFFFFull)
    support::log::warning("%s is larger than a WAV header can describe; sizes set to the maximum",
                          wav.filename().string());
  const auto riff = support::wav::size_field(size - 8);
  const auto data = support::wav::size_field(size - support::wav::CANONICAL_SIZE);
  auto text = [](const auto& field) { return std::string_view(reinterpret_cast<const char*>(field.data()), 4); };
  check(wav, f.write_at(text(riff), support::wav::RIFF_SIZE_AT));
  check(wav, f.write_at(text(data), support::wav::DATA_SIZE_AT));
  check(wav, f.sync());
}

// Whether the transcript holds the closing mark, looked for in the raw bytes (a transcript need
// not be valid text). A finished call's closing line is its last, so the end of the file is
// looked at first: a start reads a few kilobytes of each earlier call, not the whole of it.
bool holds_ended_mark(const fs::path& path) {
  constexpr std::uint64_t TAIL_BYTES = 4096;
  support::FileHandle f = open_checked(path, support::OpenAs::read);
  support::FileStatus st;
  check(path, f.status(st));
  const std::uint64_t from = st.size > TAIL_BYTES ? st.size - TAIL_BYTES : 0;
  std::string text(static_cast<std::size_t>(st.size - from), '\0');
  std::size_t got = 0;
  check(path, f.read_at(text.data(), text.size(), from, got));
  text.resize(got);
  if (text.find(ENDED_MARK) != std::string::npos) return true;
  if (from == 0) return false;  // that was the whole file
  text.clear();
  check(path, f.read_all(text, MAX_TRANSCRIPT_BYTES));  // from the start: read_at moves no position
  return text.find(ENDED_MARK) != std::string::npos;
}

void append_trailer(const fs::path& txt) {
  support::FileHandle f = open_checked(txt, support::OpenAs::append);
  const std::string trailer = std::string("\n") + ENDED_MARK + kRepairTrailer;
  check(txt, f.write_all(trailer));
  check(txt, f.sync());
}

// WAV files of the stem: "<stem>.wav" and "<stem>-<digits>.wav".
bool belongs(const std::string& file, const std::string& stem) {
  if (file.size() < stem.size() + 4 || file.compare(0, stem.size(), stem) != 0) return false;
  if (file.compare(file.size() - 4, 4, ".wav") != 0) return false;
  std::string_view middle(file);
  middle = middle.substr(stem.size(), file.size() - stem.size() - 4);
  return middle.empty() || (middle[0] == '-' && is_ascii_digits(middle.substr(1)));
}

void close_out(const fs::path& outdir, const fs::path& txt, const std::vector<std::string>& folder, double now,
               double after_s) {
  if (holds_ended_mark(txt)) return;
  const std::string stem = txt.stem().string();
  const auto st = regular_no_follow(txt);
  if (!st) return;
  double newest = st->modified;
  std::vector<fs::path> wavs;
  for (auto& file : folder) {
    if (!belongs(file, stem)) continue;
    fs::path wav = outdir / file;
    const auto wst = regular_no_follow(wav);
    if (!wst) continue;
    newest = std::max(newest, wst->modified);
    if (wst->size >= 44) wavs.push_back(wav);  // a shorter file is not even opened
  }
  // Files touched lately (or dated in the future) may still belong to a running copy.
  if (now - newest < after_s) return;
  for (auto& wav : wavs) patch_wav(wav);
  append_trailer(txt);
  support::log::info("closed out %s", txt.filename().string());
}

// "<stem>.tmp" beside "<stem>.txt", or named like a call's or a replay's transcript: what a
// transcript rewrite that was cut short leaves.
bool transcript_leftover(const std::string& file, const std::set<std::string>& folder) {
  constexpr std::string_view tmp = ".tmp";
  if (file.size() <= tmp.size() || file.compare(file.size() - tmp.size(), tmp.size(), tmp) != 0) return false;
  const std::string stem = file.substr(0, file.size() - tmp.size());
  if (folder.count(stem + ".txt") || stem.rfind("call-", 0) == 0) return true;
  constexpr std::string_view redo = " redo ";
  return stem.size() > redo.size() + 6 && is_ascii_digits(std::string_view(stem).substr(stem.size() - 6)) &&
         stem.compare(stem.size() - 6 - redo.size(), redo.size(), redo) == 0;
}

void sweep_leftovers(const fs::path& outdir, const std::vector<std::string>& folder, double now, double after_s) {
  const std::set<std::string> names(folder.begin(), folder.end());
  for (auto& file : folder) {
    if (!transcript_leftover(file, names)) continue;
    const fs::path path = outdir / file;
    const auto st = regular_no_follow(path);
    // A young one may be a running copy's rewrite under way.
    if (!st || now - st->modified < after_s) continue;
    std::error_code ec;
    if (fs::remove(path, ec)) support::log::info("removed %s, left by a transcript write that was cut short", file);
  }
}

}  // namespace

void repair_calls(const fs::path& outdir, const RepairOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(outdir, ec)) return;
  const double after_s = options.after_s;
  const double now = (options.clock ? options.clock : support::system_clock())->now();

  std::vector<std::string> folder;
  try {
    for (fs::directory_iterator it(outdir), end; it != end; ++it) folder.push_back(it->path().filename().string());
  } catch (const std::exception& e) {
    support::log::warning("could not close out %s: %s", outdir.string(), std::string(e.what()));
    return;
  }
  PassedOver passed(outdir);
  for (auto& file : folder) {
    if (file.rfind("call-", 0) != 0 || file.size() <= 4 || file.compare(file.size() - 4, 4, ".txt") != 0) continue;
    fs::path txt = outdir / file;
    if (!passed.own(txt)) continue;
    // One bad call never stops the pass, nor the start-up that runs it.
    try {
      close_out(outdir, txt, folder, now, after_s);
    } catch (const std::exception& e) {
      support::log::warning("could not close out %s: %s", file, std::string(e.what()));
    }
  }
  passed.log();
  sweep_leftovers(outdir, folder, now, after_s);
}

}  // namespace vorlang
