// The ring of the clips the application has spoken into output devices that a computer-audio
// source hears; one for the whole engine.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorlang {

struct RenderedClip {
  uint64_t seq = 0;
  std::string device;
  double start = 0.0;          // wall-clock time at which the clip began to play
  std::vector<float> samples;  // 48000 Hz, samples x 32767
};

// Tells whether a computer-audio source hears an output device.
using DeviceTest = std::function<bool(const std::string& device)>;

class Rendered {
 public:
  static constexpr std::size_t CAPACITY = 32;

  // The seq of the newest clip stored (0 before the first).
  uint64_t seq() const;

  // Device tests of the attached sources; `owner` identifies an entry, so adding the same
  // owner twice keeps one entry.
  void add_taker(const void* owner, DeviceTest test);
  void remove_taker(const void* owner);
  bool has_taker(const void* owner) const;
  std::size_t taker_count() const;

  // True when any taker hears `device`.
  bool wanted(const std::string& device) const;

  // The samples brought to 48000 Hz when the device is wanted and the rate differs; else unchanged.
  std::pair<std::vector<float>, int> prepare(const std::string& device, std::vector<float> samples, int rate) const;

  // Stores a clip (mono floats in -1 ... 1) when it is at 48000 Hz and the device is wanted.
  void add(const std::string& device, const std::vector<float>& samples, int rate, double start);

  // The stored clips newer than `seq`, oldest first.
  std::vector<RenderedClip> since(uint64_t seq) const;

 private:
  mutable std::mutex lock_;
  uint64_t seq_ = 0;
  std::vector<std::pair<const void*, DeviceTest>> takers_;
  std::deque<RenderedClip> clips_;
};

}  // namespace vorlang
