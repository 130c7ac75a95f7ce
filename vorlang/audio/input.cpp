/*
 * Keeps one input's problem text, label and three bounded histories behind one mutex, so the audio
 * loop can append while other threads copy. Each history's capacity is a length of time divided
 * into blocks. speaking_at reads the activity history, and it assumes the entries were appended in
 * time order.
 */
#include "vorlang/audio/input.h"

#include <algorithm>

namespace vorlang {

namespace {

// The result is truncated, so for example 1 s with 0.25 s blocks gives 4 entries, and any fraction
// of a block is dropped.
std::size_t capacity(double seconds) { return static_cast<std::size_t>(seconds / BLOCK_S); }

}  // namespace

// The ring covers the call preroll, activity covers 30 s and recent covers 12 s.
Input::Input(int idx, std::shared_ptr<AudioSource> source, std::optional<int> speaker, std::vector<int> allowed,
             bool far)
    : idx(idx),
      source(source),
      speaker(speaker),
      allowed(std::move(allowed)),
      far(far),
      frames(source->frames()),
      rate(source->rate()),
      ring_(capacity(CALL_PREROLL_S)),
      activity_(capacity(30)),
      recent_(capacity(12)) {}

std::string Input::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

void Input::set_problem(std::string text) {
  std::lock_guard lock(mutex_);
  problem_ = std::move(text);
}

std::string Input::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

void Input::set_label(std::string text) {
  std::lock_guard lock(mutex_);
  label_ = std::move(text);
}

void Input::add_activity(double time, bool speaking) {
  std::lock_guard lock(mutex_);
  activity_.push({time, speaking});
}

void Input::add_recent(double time, Block block16k) {
  std::lock_guard lock(mutex_);
  recent_.push({time, std::move(block16k)});
}

void Input::add_ring(Block raw, Block block16k, bool speaking) {
  std::lock_guard lock(mutex_);
  ring_.push({std::move(raw), std::move(block16k), speaking});
}

std::vector<RingEntry> Input::ring() const {
  std::lock_guard lock(mutex_);
  return {ring_.entries().begin(), ring_.entries().end()};
}

std::vector<ActivityEntry> Input::activity() const {
  std::lock_guard lock(mutex_);
  return {activity_.entries().begin(), activity_.entries().end()};
}

std::vector<RecentEntry> Input::recent() const {
  std::lock_guard lock(mutex_);
  return {recent_.entries().begin(), recent_.entries().end()};
}

// The ring is copied and emptied under one lock, so no block can be appended between the two
// steps.
std::vector<RingEntry> Input::take_ring() {
  std::lock_guard lock(mutex_);
  std::vector<RingEntry> taken(ring_.entries().begin(), ring_.entries().end());
  ring_.clear();
  return taken;
}

std::optional<double> Input::last_activity_time() const {
  std::lock_guard lock(mutex_);
  if (activity_.empty()) return std::nullopt;
  return activity_.entries().back().time;
}

bool Input::speaking_at(double t) const {
  std::lock_guard lock(mutex_);
  const auto& entries = activity_.entries();
  if (entries.empty()) return false;
  // A time more than one block outside the recorded span counts as not speaking.
  if (t < entries.front().time - BLOCK_S || t > entries.back().time + BLOCK_S) return false;
  const double x = t - BLOCK_S / 2;
  // This finds the first entry at or after half a block before t, then checks that entry and one
  // on each side. For example, with 0.03 s blocks at 0.00, 0.03 and 0.06 and t = 0.04, x is 0.025
  // and entries 0 to 2 are checked.
  const auto first = std::lower_bound(entries.begin(), entries.end(), x,
                                      [](const ActivityEntry& entry, double value) { return entry.time < value; });
  const auto k = static_cast<std::ptrdiff_t>(first - entries.begin());
  const auto count = static_cast<std::ptrdiff_t>(entries.size());
  for (std::ptrdiff_t p = k - 1; p <= k + 1; ++p) {
    if (p >= 0 && p < count && entries[p].speaking) return true;
  }
  return false;
}

}  // namespace vorlang
