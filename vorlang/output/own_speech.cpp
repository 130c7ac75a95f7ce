/*
 * Follows each clip the ring reports for a device this capture hears and decides where it lies in
 * the captured stream. Each process call counts the new samples, turns new clips into OwnClips
 * with a predicted position, and buffers the block as pending. It then runs the searches for clips
 * still unresolved and releases pending blocks in order, each cleaned against the clips being
 * subtracted. A block is held back while an unresolved clip could still start inside it. Clips are
 * dropped once they are resolved and wholly released.
 */
#include "vorlang/output/own_speech.h"

#include <algorithm>
#include <cmath>

#include "support/log.h"
#include "vorlang/audio/dsp/constants.h"
#include "vorlang/audio/dsp/pynum.h"

namespace vorlang {

namespace {

// History kept for the searches, and how far before a clip's predicted start it is looked for.
constexpr int64_t HISTORY = static_cast<int64_t>(4.0 * MIC_RATE);
// At 48000 Hz the history is 192000 samples and the lead is 2400.
constexpr int64_t LEAD = static_cast<int64_t>(0.05 * MIC_RATE);
// The narrow search's margins around the position the last delay predicts.
constexpr int64_t NARROW_BEFORE = static_cast<int64_t>(0.1 * MIC_RATE);
// At 48000 Hz the narrow window opens 4800 samples before the predicted start and closes 7200
// after it, plus the searched length.
constexpr int64_t NARROW_AFTER = static_cast<int64_t>(0.15 * MIC_RATE);
// A block is cleared when what is left is no louder than the expected residue (3 x leak of
// the subtracted energy, at most all of it) or than this floor per sample (an RMS of 30).
constexpr double RESIDUE_FACTOR = 3.0;
// With no other limit, a 1440-sample block is cleared at a remaining energy of up to 1440 x 900 =
// 1296000.
constexpr double SILENCE_FLOOR = 900.0;

// Sums squares in double so a long block on the 16-bit scale is not rounded away in float.
double energy(std::span<const float> x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * static_cast<double>(v);
  return sum;
}

}  // namespace

std::pair<int64_t, int64_t> OwnClip::span() const {
  const int64_t start = at ? *at : est;
  return {start, start + static_cast<int64_t>(x.size())};
}

// seen_ starts at the ring's current sequence, so clips added before construction are never taken.
OwnSpeech::OwnSpeech(Rendered& rendered, DeviceTest same)
    : rendered_(rendered), same_(std::move(same)), seen_(rendered.seq()), hist_(HISTORY) {}

void OwnSpeech::register_new_clips() {
  // seen_ advances past every clip, skipped ones too, so none is looked at twice; the clips are
  // copies, so their samples can be moved out.
  for (RenderedClip& clip : rendered_.since(seen_)) {
    seen_ = clip.seq;
    if (clip.samples.empty() || !same_(clip.device)) continue;
    OwnClip r;
    r.x = std::move(clip.samples);
    // n_ and wall_end_ both mark the end of the newest block, so the clip's start is placed
    // relative to it: with n_ = 14400 and a start 0.1 s after wall_end_, t = 14400 + 4800 = 19200.
    r.t = static_cast<int64_t>(static_cast<double>(n_) + (clip.start - wall_end_) * MIC_RATE);
    // Clamped so a clip is never looked for inside audio already released.
    r.est = std::max(r.t, out_n_);
    refs_.push_back(std::move(r));
  }
}

std::vector<TimedBlock> OwnSpeech::process(std::span<const float> block, double wall) {
  const int64_t i0 = n_;
  n_ += static_cast<int64_t>(block.size());
  wall_end_ = wall + static_cast<double>(block.size()) / MIC_RATE;
  register_new_clips();
  hist_.append(block);
  pending_.push_back({i0, std::vector<float>(block.begin(), block.end()), wall});

  const int64_t wide = static_cast<int64_t>(OWN_MAX_LAG_S * MIC_RATE);
  for (OwnClip& r : refs_) {
    if (r.mode != ClipMode::unresolved) continue;
    const auto L = std::min(r.x.size(), static_cast<std::size_t>(OWN_ALIGN_S * MIC_RATE));
    const auto l = static_cast<int64_t>(L);
    // Runs once per clip, only after a delay has been learned, and only when the window's end has
    // been captured; lo never falls before est - LEAD.
    if (lag_ && !r.near) {
      const int64_t lo = std::max(r.est - LEAD, r.t + *lag_ - NARROW_BEFORE);
      const int64_t hi = r.t + *lag_ + NARROW_AFTER + l;
      if (n_ >= hi) {
        r.near = true;
        align(r, L, lo, hi, false);
      }
    }
    // The wide, final search waits until est + wide + l has been captured and runs only if the
    // narrow one left the clip unresolved.
    if (r.mode == ClipMode::unresolved && n_ >= r.est + wide + l) align(r, L, r.est - LEAD, r.est + wide + l, true);
  }

  // The earliest est - LEAD of any unresolved clip: with est = 20000 and a lead of 2400 the hold
  // is 17600, so a block covering 17280 to 18720 stays pending.
  std::optional<int64_t> hold;
  for (const OwnClip& r : refs_) {
    if (r.mode == ClipMode::unresolved) hold = std::min(hold.value_or(r.est - LEAD), r.est - LEAD);
  }

  std::vector<TimedBlock> released;
  while (!pending_.empty()) {
    const Pending& p = pending_.front();
    const int64_t end = p.at + static_cast<int64_t>(p.x.size());
    if (hold && end > *hold) break;
    released.push_back({clean(p.at, p.x), p.wall});
    out_n_ = end;
    pending_.pop_front();
  }

  // Unresolved clips stay even when released audio has passed them.
  std::erase_if(refs_, [&](const OwnClip& r) { return r.mode != ClipMode::unresolved && r.span().second <= out_n_; });
  return released;
}

// Subtracts each clip in subtract mode where it overlaps the block, at its gain. It adds the
// subtracted energy times min(3 x leak, 1) to the expected residue.
Block OwnSpeech::clean(int64_t i, std::span<const float> b) const {
  std::vector<float> y(b.begin(), b.end());
  const int64_t end = i + static_cast<int64_t>(b.size());
  double mine = 0.0;
  for (const OwnClip& r : refs_) {
    if (r.mode != ClipMode::subtract) continue;
    const auto [s0, s1] = r.span();
    const int64_t lo = std::max(s0, i);
    const int64_t hi = std::min(s1, end);
    if (lo >= hi) continue;
    const auto g = static_cast<float>(r.gain);
    double part_energy = 0.0;
    for (int64_t p = lo; p < hi; ++p) {
      const float part = g * r.x[static_cast<std::size_t>(p - s0)];
      y[static_cast<std::size_t>(p - i)] -= part;
      part_energy += static_cast<double>(part) * static_cast<double>(part);
    }
    mine += part_energy * std::min(RESIDUE_FACTOR * r.leak, 1.0);
    if (r.mute_from && *r.mute_from < hi) {
      std::fill(y.begin() + (std::max(*r.mute_from, lo) - i), y.begin() + (hi - i), 0.0f);
    }
  }
  // With a leak of 0.1 and a subtracted energy of 1e8, the residue allowance is 3e7, so a
  // 1440-sample block left with 2e7 is zeroed. A block no clip touched (mine 0) is never zeroed.
  if (mine != 0.0 && energy(y) <= std::max(mine, SILENCE_FLOOR * static_cast<double>(b.size()))) {
    std::fill(y.begin(), y.end(), 0.0f);
  }
  Block out(y.size());
  std::transform(y.begin(), y.end(), out.begin(), [](float v) { return round_clip_int16(v); });
  return out;
}

void OwnSpeech::resumed() {
  for (OwnClip& r : refs_) {
    // Only clips still running past the newest captured sample are muted, from that sample on.
    if (r.mode == ClipMode::subtract && *r.at + static_cast<int64_t>(r.x.size()) > n_) {
      r.mute_from = n_;
      support::log::info("computer audio: a gap in the middle of a spoken line; the rest is muted");
    }
  }
}

}  // namespace vorlang
