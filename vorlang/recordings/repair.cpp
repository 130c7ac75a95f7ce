#include "vorlang/recordings/repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/fd.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/wav.h"
#include "vorlang/config/module.h"
#include "vorlang/recordings/constants.h"
#include "vorlang/recordings/text_utils.h"

namespace vorlang {
namespace fs = std::filesystem;
using namespace recordings_internal;

namespace {

const char* const kRepairTrailer =
    "unexpectedly (the app was closed or the PC shut down); audio and transcript are complete up to that moment\n";

[[noreturn]] void fail(const fs::path& path, int error) {
  throw fs::filesystem_error("cannot repair", path, std::error_code(error, std::generic_category()));
}

double mtime_of(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Entries are taken only when they are regular files themselves: a link is never followed,
// so the repair cannot be led to write outside the folder.
bool regular_no_follow(const fs::path& path, struct stat& st) {
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void patch_wav(const fs::path& wav) {
  support::UniqueFd f(::open(wav.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!f) fail(wav, errno);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) fail(wav, errno);
  if (st.st_size < 44) return;
  unsigned char header[44];
  if (::pread(f.get(), header, 44, 0) != 44) fail(wav, errno ? errno : EIO);
  if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 36, "data", 4) != 0) return;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size - 8 > 0xFFFFFFFFull)
    support::log::warning("%s is larger than a WAV header can describe; sizes set to the maximum",
                          wav.filename().string());
  const auto riff = support::wav::size_field(size - 8);
  const auto data = support::wav::size_field(size - support::wav::CANONICAL_SIZE);
  auto text = [](const auto& field) { return std::string_view(reinterpret_cast<const char*>(field.data()), 4); };
  if (int error = support::pwrite_all(f.get(), text(riff), support::wav::RIFF_SIZE_AT)) fail(wav, error);
  if (int error = support::pwrite_all(f.get(), text(data), support::wav::DATA_SIZE_AT)) fail(wav, error);
  if (::fsync(f.get()) != 0) fail(wav, errno);
}

std::string read_all(const fs::path& path) {
  support::UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!f) fail(path, errno);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

void append_trailer(const fs::path& txt) {
  support::UniqueFd f(::open(txt.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!f) fail(txt, errno);
  const std::string trailer = std::string("\n") + ENDED_MARK + kRepairTrailer;
  if (int error = support::write_all(f.get(), trailer)) fail(txt, error);
  if (::fsync(f.get()) != 0) fail(txt, errno);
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
  // The mark is looked for in the raw bytes: a transcript need not be valid text.
  if (read_all(txt).find(ENDED_MARK) != std::string::npos) return;
  const std::string stem = txt.stem().string();
  struct stat st {};
  if (!regular_no_follow(txt, st)) return;
  double newest = mtime_of(st);
  std::vector<fs::path> wavs;
  for (auto& file : folder) {
    if (!belongs(file, stem)) continue;
    fs::path wav = outdir / file;
    struct stat wst {};
    if (!regular_no_follow(wav, wst)) continue;
    newest = std::max(newest, mtime_of(wst));
    if (wst.st_size >= 44) wavs.push_back(wav);  // a shorter file is not even opened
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
    struct stat st {};
    // A young one may be a running copy's rewrite under way.
    if (!regular_no_follow(path, st) || now - mtime_of(st) < after_s) continue;
    if (::unlink(path.c_str()) == 0) support::log::info("removed %s, left by a transcript write that was cut short", file);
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
  for (auto& file : folder) {
    if (file.rfind("call-", 0) != 0 || file.size() <= 4 || file.compare(file.size() - 4, 4, ".txt") != 0) continue;
    fs::path txt = outdir / file;
    struct stat st {};
    if (!regular_no_follow(txt, st)) continue;
    // One bad call never stops the pass, nor the start-up that runs it.
    try {
      close_out(outdir, txt, folder, now, after_s);
    } catch (const std::exception& e) {
      support::log::warning("could not close out %s: %s", file, std::string(e.what()));
    }
  }
  sweep_leftovers(outdir, folder, now, after_s);
}

}  // namespace vorlang
