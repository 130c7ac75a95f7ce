#include "vorlang/recordings/call.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>
#include <system_error>

#include "support/clock.h"
#include "support/file_handle.h"
#include "support/files.h"
#include "support/log.h"
#include "vorlang/config/helpers.h"
#include "vorlang/recordings/text_utils.h"
#include "vorlang/recordings/transcript.h"

namespace vorlang {
namespace fs = std::filesystem;
using namespace recordings_internal;

struct Call::Track {
  int rate = 0;
  std::atomic<int64_t> samples{0};
  std::deque<std::vector<int16_t>> blocks;  // received, not yet written, oldest first
  size_t buffered = 0;                      // samples in `blocks`
  int64_t blocks_since_attempt = 0; // blocks added since the last write attempt
  std::unique_ptr<AudioFile> wav;   // null when the audio is not kept or the call ended
  bool dropped_logged = false;
};

namespace {

// The blocks of one write: a flush's worth, so that a backlog reaches the disk a second at a time.
constexpr size_t BLOCKS_PER_WRITE = (static_cast<size_t>(WAV_FLUSH_S * 1000) + BLOCK_MS - 1) / BLOCK_MS;

std::string wav_name(const std::string& stamp, int index) {
  return index == 0 ? stamp + ".wav" : stamp + "-" + std::to_string(index + 1) + ".wav";
}

// Every name of the folder, to tell whether a stamp is taken by an earlier recording.
std::set<std::string> folder_names(const fs::path& outdir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(outdir, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

bool stamp_in_use(const std::set<std::string>& names, const std::string& stamp) {
  for (const char* ext : {".txt", ".tmp", ".wav"})
    if (names.count(stamp + ext)) return true;
  // Any "<stamp>-N.wav" would be read as one of this call's inputs.
  const std::string prefix = stamp + "-";
  for (auto it = names.lower_bound(prefix); it != names.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
    std::string_view rest(*it);
    rest.remove_prefix(prefix.size());
    if (rest.size() > 4 && rest.substr(rest.size() - 4) == ".wav" && is_ascii_digits(rest.substr(0, rest.size() - 4)))
      return true;
  }
  return false;
}

bool is_exists_error(const std::system_error& e) { return e.code() == std::errc::file_exists; }

}  // namespace

Call::Call(const fs::path& outdir, std::string engine_label, const std::map<int, int>& rates,
           const std::optional<std::string>& source, std::string keep, const std::map<int, std::vector<Block>>& prefixes,
           const std::map<int, std::string>& devices, CallOptions options)
    : options_(std::move(options)), outdir_(outdir) {
  if (!options_.clock) options_.clock = support::system_clock();
  if (!options_.open_wav)
    options_.open_wav = [](const fs::path& p, int rate) -> std::unique_ptr<AudioFile> { return WavWriter::create(p, rate); };
  if (!options_.files) options_.files = default_file_ops();

  // A replay never keeps audio.
  keep_ = source && keep == "all" ? "transcript" : std::move(keep);
  // Made private to this user when it is new: recordings and transcripts of calls lie there.
  if (keep_ != "none") support::create_private_folders(outdir_);
  started_ = options_.clock->now();
  rates_ = rates;
  for (auto& [index, rate] : rates_) {
    auto track = std::make_unique<Track>();
    track->rate = rate;
    tracks_.emplace(index, std::move(track));
  }
  name_ = pick_stamp_and_open(source);

  // The note that names the call's audio in the transcript header.
  if (source) {
    audio_note_ = fs::path(*source).filename().string() + " (replayed)";
  } else if (keep_ == "all") {
    std::string parts;
    for (auto& [index, rate] : rates_) {
      (void)rate;
      std::string part = wav_name(name_, index);
      auto label = devices.count(index) ? devices.at(index) : std::string();
      if (!label.empty() && (rates_.size() > 1 || label.rfind(COMPUTER, 0) == 0)) part += " = " + label;
      parts += (parts.empty() ? "" : ", ") + part;
    }
    audio_note_ = parts + " (mic input as captured)";
  } else {
    audio_note_ = "not saved (Settings: transcript only)";
  }
  txt_path_ = outdir_ / (name_ + ".txt");
  engine_label_ = std::move(engine_label);

  for (auto& [index, blocks] : prefixes)
    for (auto& block : blocks) write_audio(block, index);
  render();
}

// A call dropped without end() still releases its files.
Call::~Call() { close_wavs(); }

void Call::close_wavs() {
  for (auto& [index, track] : tracks_) {
    (void)index;
    if (!track->wav) continue;
    try {
      track->wav->close();
    } catch (const std::exception& e) {
      support::log::warning("audio not written: %s", std::string(e.what()));
    }
    track->wav.reset();
    track->blocks.clear();
    track->buffered = 0;
  }
}

// Chooses the call's stamp so that no file of an earlier recording is ever replaced: a stamp
// whose files exist moves on by one second, keeping the stamp's shape for the listing and the
// repair. The transcript name is reserved and the WAV files are created exclusively.
std::string Call::pick_stamp_and_open(const std::optional<std::string>& source) {
  const bool writes = keep_ != "none";
  const auto taken = writes ? folder_names(outdir_) : std::set<std::string>();
  for (int step = 0;; ++step) {
    const double when = started_ + step;
    std::string stamp = source ? fs::path(*source).stem().string() + " redo " + local_time_text(when, "%H%M%S")
                               : local_time_text(when, "call-%Y-%m-%d-%H%M%S");
    if (!writes) return stamp;
    if (step >= 86400) throw fs::filesystem_error("no free name", outdir_ / stamp, std::make_error_code(std::errc::file_exists));
    if (stamp_in_use(taken, stamp)) continue;

    const fs::path txt = outdir_ / (stamp + ".txt");
    std::error_code error;
    const support::FileHandle reserved = support::FileHandle::open(txt, support::OpenAs::create_new, error);
    if (error == std::errc::file_exists) continue;
    if (error) throw fs::filesystem_error("cannot create", txt, error);
    if (source || keep_ != "all") return stamp;

    std::vector<fs::path> created;
    try {
      for (auto& [index, track] : tracks_) {
        fs::path path = outdir_ / wav_name(stamp, index);
        track->wav = options_.open_wav(path, track->rate);
        created.push_back(path);
      }
      return stamp;
    } catch (const std::system_error& e) {
      std::error_code ec;
      fs::remove(txt, ec);
      if (!is_exists_error(e)) throw;  // the files made so far stay, empty
      for (auto& [index, track] : tracks_) {
        (void)index;
        track->wav.reset();
      }
      for (auto& path : created) fs::remove(path, ec);
    }
  }
}

int64_t Call::samples(int i) const {
  auto it = tracks_.find(i);
  return it == tracks_.end() ? 0 : it->second->samples.load(std::memory_order_relaxed);
}

double Call::seconds(int i) const {
  auto it = tracks_.find(i);
  if (it == tracks_.end() || it->second->rate == 0) return 0.0;
  return static_cast<double>(it->second->samples.load(std::memory_order_relaxed)) / it->second->rate;
}

void Call::write_audio(std::span<const int16_t> frame, int i) {
  auto it = tracks_.find(i);
  if (it == tracks_.end()) return;
  Track& track = *it->second;
  track.samples.fetch_add(static_cast<int64_t>(frame.size()), std::memory_order_relaxed);
  std::lock_guard guard(lock_);
  if (!track.wav) return;
  track.blocks.emplace_back(frame.begin(), frame.end());
  track.buffered += frame.size();
  ++track.blocks_since_attempt;
  // While writes fail, keep at most MAX_UNWRITTEN_S of audio: the oldest blocks go first.
  const auto cap = static_cast<size_t>(MAX_UNWRITTEN_S * track.rate);
  if (track.buffered > cap) {
    while (track.buffered > cap && !track.blocks.empty()) {
      track.buffered -= track.blocks.front().size();
      track.blocks.pop_front();
    }
    if (!track.dropped_logged) {
      support::log::warning("audio of input %d is not being written; dropping the oldest", i);
      track.dropped_logged = true;
    }
  }
  // Blocks count as BLOCK_MS each: the 34th block of a second goes out with the 33 before it.
  // After a failed write the next attempt waits for another second of blocks.
  if (track.blocks_since_attempt * BLOCK_MS >= static_cast<int64_t>(WAV_FLUSH_S * 1000)) flush_locked(track);
}

// Appends the oldest `count` blocks in one write and forgets them; on failure they stay.
void Call::write_blocks(Track& track, size_t count) {
  std::vector<int16_t> joined;
  for (size_t k = 0; k < count; ++k) joined.insert(joined.end(), track.blocks[k].begin(), track.blocks[k].end());
  track.wav->append(joined.data(), joined.size());
  track.blocks.erase(track.blocks.begin(), track.blocks.begin() + static_cast<std::ptrdiff_t>(count));
  track.buffered -= joined.size();
}

// Writes one input's buffer a second at a time. When a second does not fit (a full disk that
// gave back only some room), its blocks go one by one until one does not fit: what fits is kept
// and the file stays whole; the rest waits for the next attempt, and the error is thrown.
void Call::flush_locked(Track& track) {
  track.blocks_since_attempt = 0;
  if (!track.wav) {
    track.blocks.clear();
    track.buffered = 0;
    return;
  }
  while (!track.blocks.empty()) {
    const size_t count = std::min(track.blocks.size(), BLOCKS_PER_WRITE);
    try {
      write_blocks(track, count);
    } catch (const std::system_error&) {
      if (count == 1) throw;
      for (size_t k = 0; k < count; ++k) write_blocks(track, 1);
    }
  }
  track.dropped_logged = false;
}

void Call::_flush_audio(std::optional<int> i) {
  std::lock_guard guard(lock_);
  for (auto& [index, track] : tracks_) {
    if (i && *i != index) continue;
    flush_locked(*track);
  }
}

void Call::put(const std::optional<LineData>& line, const std::optional<std::vector<std::string>>& names) {
  {
    std::lock_guard guard(lock_);
    if (line) {
      auto& stored = lines_.insert_or_assign(line->seq, *line).first->second;
      stored.audio.reset();  // the transcript never needs the line's samples
    }
    if (names && !names->empty()) names_ = *names;
  }
  render();
}

void Call::drop(int64_t seq) {
  {
    std::lock_guard guard(lock_);
    lines_.erase(seq);
  }
  render();
}

void Call::end() {
  // Every input is flushed on its own, so one failing file does not cost the others.
  for (auto& [index, track] : tracks_) {
    (void)track;
    try {
      _flush_audio(index);
    } catch (const std::exception& e) {
      support::log::warning("audio not written: %s", std::string(e.what()));
    }
  }
  {
    std::lock_guard guard(lock_);
    close_wavs();
    ended_ = std::string("\n") + ENDED_MARK + local_time_text(options_.clock->now(), "%Y-%m-%d %H:%M:%S") + ", " +
             hms(seconds(0)) + " of audio\n";
    trailer_on_disk_ = false;
  }
  if (write_transcript() || keep_ == "none") return;
  // A full disk rarely has room for the whole transcript again, but the few bytes of the
  // trailer usually fit in the file's last block: the transcript then still ends properly.
  std::lock_guard guard(lock_);
  if (trailer_on_disk_) return;
  try {
    options_.files->append(txt_path_, ended_);
    trailer_on_disk_ = true;
  } catch (const std::system_error& e) {
    support::log::warning("transcript not ended: %s", std::string(e.what()));
  }
}

void Call::render() { write_transcript(); }

bool Call::write_transcript() {
  if (keep_ == "none") return true;
  std::lock_guard guard(lock_);
  const std::string text = transcript_text(name_, audio_note_, engine_label_, lines_, names_, ended_);
  try {
    options_.files->replace(txt_path_, text, fs::path(txt_path_).replace_extension(".tmp"));
    trailer_on_disk_ = !ended_.empty();
    return true;
  } catch (const std::system_error& e) {
    support::log::warning("transcript not written: %s", std::string(e.what()));
    return false;
  }
}

}  // namespace vorlang
