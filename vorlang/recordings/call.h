// One live call or replay on disk: a WAV file per kept input and a transcript rewritten whole
// after every change.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/clock.h"
#include "vorlang/recordings/constants.h"
#include "vorlang/recordings/file_ops.h"
#include "vorlang/config/block.h"
#include "vorlang/config/line.h"
#include "vorlang/recordings/wav_writer.h"

namespace vorlang {

// What a Call reaches the outside world through; tests replace the clock and the files.
struct CallOptions {
  // Empty: the system clock.
  std::shared_ptr<support::Clock> clock;
  // Creates one input's WAV file; must refuse an existing file.
  std::function<std::unique_ptr<AudioFile>(const std::filesystem::path&, int rate)> open_wav;
  std::shared_ptr<FileOps> files;
};

class Call {
 public:
  // Throws the file-system error when the folder or a file cannot be created.
  Call(const std::filesystem::path& outdir, std::string engine_label, const std::map<int, int>& rates,
       const std::optional<std::string>& source = std::nullopt, std::string keep = "all",
       const std::map<int, std::vector<Block>>& prefixes = {}, const std::map<int, std::string>& devices = {},
       CallOptions options = {});
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Set once by the constructor.
  const std::string& keep() const { return keep_; }
  // Wall-clock start, seconds since the epoch.
  double started() const { return started_; }
  const std::map<int, int>& rates() const { return rates_; }
  const std::string& audio_note() const { return audio_note_; }
  // The stamp: the base name of every file of the call.
  const std::string& name() const { return name_; }
  const std::filesystem::path& txt_path() const { return txt_path_; }
  const std::string& engine_label() const { return engine_label_; }

  // Samples received so far for input `i` (0 for an input the call was not made with).
  int64_t samples(int i) const;
  // Seconds received for input `i`; 0.0 for an input the call was not made with.
  double seconds(int i = 0) const;

  // Counts a block of input `i` and, while its audio is kept, buffers it and writes the
  // buffer once it holds about a second. A failed write throws; its blocks stay buffered (up to
  // MAX_UNWRITTEN_S) and are offered again a second later, a second's worth per write, so that
  // whatever room comes back is used.
  void write_audio(std::span<const int16_t> frame, int i = 0);
  // Notes that writing this call's audio failed; true only the first time, so that the user is
  // told once per call. Any thread.
  bool mark_audio_failed() { return !audio_failed_.exchange(true); }
  // Writes the buffered blocks of input `i`, or of every input.
  void _flush_audio(std::optional<int> i = std::nullopt);

  // Stores a line snapshot (replacing the one under its seq) and/or new speaker names (a
  // missing or empty list keeps them), then rewrites the transcript.
  void put(const std::optional<LineData>& line, const std::optional<std::vector<std::string>>& names = std::nullopt);
  // The same for a live line: its fields are copied under the line's own lock.
  void put(const Line& line) { put(line.snapshot()); }
  void drop(int64_t seq);
  // Rewrites the transcript; a file-system failure is logged, never thrown.
  void render();
  // Flushes and closes every WAV file, adds the trailer and rewrites the transcript. Never
  // throws for a failed audio write: the files are closed and the trailer written anyway. When
  // the transcript cannot be rewritten (a full disk), the trailer is added to the end of the
  // one on disk, which then ends properly with the lines it holds.
  void end();

 private:
  struct Track;
  std::string pick_stamp_and_open(const std::optional<std::string>& source);
  void flush_locked(Track& track);
  void write_blocks(Track& track, size_t count);
  // Closes every open WAV file and drops its buffer; a failure is logged, never thrown.
  void close_wavs();
  // Rewrites the transcript; false (logged) when it could not be written.
  bool write_transcript();

  CallOptions options_;
  std::string keep_;
  double started_ = 0.0;
  std::map<int, int> rates_;
  std::string audio_note_;
  std::string name_;
  std::filesystem::path txt_path_;
  std::string engine_label_;
  std::filesystem::path outdir_;
  std::map<int, std::unique_ptr<Track>> tracks_;  // built once, never resized

  mutable std::mutex lock_;
  std::map<int64_t, LineData> lines_;
  std::vector<std::string> names_;
  std::string ended_;
  bool trailer_on_disk_ = false;  // guarded by lock_
  std::atomic<bool> audio_failed_{false};
};

}  // namespace vorlang
