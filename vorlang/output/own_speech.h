// The own-speech filter of one opening of a computer-audio capture: finds every clip the
// application spoke on a device this capture hears, subtracts it at the gain the echo path
// gave it, silences what is left of it, and releases the captured blocks in order, holding
// them back only while a clip that may lie in them is still being located.
//
//   OwnSpeech own(rendered, [&](const std::string& device) { return source.same_device(device); });
//   for (TimedBlock& released : own.process(block, wall)) frames.put(std::move(released));
//   own.resumed();  // after the zeros of an idle spell, when sound comes again
//
// Not thread-safe: its source calls it from one thread at a time, under the source's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vorlang/config/frame_queue.h"
#include "vorlang/config/values.h"
#include "vorlang/output/rendered.h"
#include "vorlang/output/sample_history.h"

namespace vorlang {

// OWN_MAX_LAG_S (the longest delay the final search covers), OWN_ALIGN_S (the clip opening a
// search correlates), OWN_SPIKE and OWN_FOUND (acceptance by the match rule) are the
// application's values (vorlang/config/values.h).

enum class ClipMode { unresolved, subtract, absent };

// One spoken clip the filter follows. Positions are stream positions at 48000 Hz.
struct OwnClip {
  std::vector<float> x;     // the clip as played, 16-bit units
  int64_t t = 0;            // predicted position of its first sample, from its start time
  int64_t est = 0;          // where it is looked for from: never inside released audio
  std::optional<int64_t> at;  // where it was found
  double gain = 0.0;        // scale it is subtracted at
  double leak = 1.0;        // share of its energy the subtraction leaves
  ClipMode mode = ClipMode::unresolved;
  bool near = false;        // the narrow search has run
  std::optional<int64_t> mute_from;  // its overlap is zeroed from here on

  // (start, end): from `at` once found, else from `est`.
  std::pair<int64_t, int64_t> span() const;
};

class OwnSpeech {
 public:
  // Takes only clips the ring accepts from now on.
  OwnSpeech(Rendered& rendered, DeviceTest same);

  // `block`: captured samples on the 16-bit scale (1440 at 48000 Hz); `wall`: the wall-clock
  // time of its first sample. Returns the blocks released by this call, in capture order, each
  // with the time it came with.
  std::vector<TimedBlock> process(std::span<const float> block, double wall);
  std::vector<TimedBlock> process(const std::vector<float>& block, double wall) {
    return process(std::span<const float>(block), wall);
  }

  // Sound came again after an idle spell: clips being subtracted that still run on are muted
  // from here on.
  void resumed();

  // State, for tests and diagnostics.
  const std::deque<OwnClip>& clips() const { return refs_; }
  int64_t received() const { return n_; }
  int64_t released() const { return out_n_; }
  std::optional<int64_t> lag() const { return lag_; }
  std::optional<double> echo_gain() const { return gain_; }

  // Block `b` starting at stream position `i`, cleaned and rounded to 16 bits.
  Block clean(int64_t i, std::span<const float> b) const;

  // Searches for clip `r` between stream positions lo and hi by its first L samples; a miss
  // is definitive only when `final`.
  void align(OwnClip& r, std::size_t L, int64_t lo, int64_t hi, bool final);

 private:
  struct Pending {
    int64_t at;
    std::vector<float> x;
    double wall;
  };

  void register_new_clips();

  Rendered& rendered_;
  DeviceTest same_;
  uint64_t seen_;
  std::deque<OwnClip> refs_;
  SampleHistory hist_;
  int64_t n_ = 0;
  int64_t out_n_ = 0;
  double wall_end_ = 0.0;
  std::deque<Pending> pending_;
  std::optional<int64_t> lag_;
  std::optional<double> gain_;
};

}  // namespace vorlang
