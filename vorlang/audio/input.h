// The state the live pipeline keeps for one audio input: its source, the speakers it may hear,
// its block queue and rate, its problem, and three bounded histories of its latest blocks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sync.h"
#include "vorlang/audio/audio_source.h"
#include "vorlang/audio/dsp/constants.h"

namespace vorlang {

using StopEvent = support::Event;

// A history that drops its oldest entry when full.
template <typename T>
class BoundedHistory {
 public:
  explicit BoundedHistory(std::size_t capacity) : capacity_(capacity) {}
  void push(T entry) {
    if (capacity_ == 0) return;
    if (entries_.size() == capacity_) entries_.pop_front();
    entries_.push_back(std::move(entry));
  }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  const std::deque<T>& entries() const { return entries_; }

 private:
  std::size_t capacity_;
  std::deque<T> entries_;
};

struct RingEntry {
  Block raw;
  Block block16k;
  bool speaking = false;
};

struct ActivityEntry {
  double time = 0.0;
  bool speaking = false;
};

struct RecentEntry {
  double time = 0.0;
  Block block16k;
};

class Input {
 public:
  Input(int idx, std::shared_ptr<AudioSource> source, std::optional<int> speaker, std::vector<int> allowed,
        bool far = false);

  const int idx;
  const std::shared_ptr<AudioSource> source;
  const std::optional<int> speaker;
  const std::vector<int> allowed;
  const bool far;
  // The very queue of the source, not a copy.
  const std::shared_ptr<FrameQueue> frames;
  std::atomic<int> rate;
  std::atomic<int64_t> live_seq{0};
  // Its source has opened since the input was made (it may be reconnecting since).
  std::atomic<bool> opened{false};
  StopEvent stop;
  std::thread thread;

  std::string problem() const;
  void set_problem(std::string text);
  std::string label() const;
  void set_label(std::string text);

  // The audio loop's appends, in this order for each block: activity, recent (far inputs
  // only), ring (only while no call runs).
  void add_activity(double time, bool speaking);
  void add_recent(double time, Block block16k);
  void add_ring(Block raw, Block block16k, bool speaking);

  // Copies of the histories, each taken whole.
  std::vector<RingEntry> ring() const;
  std::vector<ActivityEntry> activity() const;
  std::vector<RecentEntry> recent() const;
  // A call start: every entry of the ring, which is emptied.
  std::vector<RingEntry> take_ring();
  std::optional<double> last_activity_time() const;

  std::size_t ring_capacity() const { return ring_.capacity(); }
  std::size_t activity_capacity() const { return activity_.capacity(); }
  std::size_t recent_capacity() const { return recent_.capacity(); }

  // Whether the input was speaking at wall-clock time `t`.
  bool speaking_at(double t) const;

 private:
  mutable std::mutex mutex_;  // held for each append, copy or emptying, and for speaking_at
  std::string problem_;
  std::string label_;
  BoundedHistory<RingEntry> ring_;
  BoundedHistory<ActivityEntry> activity_;
  BoundedHistory<RecentEntry> recent_;
};

}  // namespace vorlang
