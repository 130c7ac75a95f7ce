/*
 * Keeps a bounded ring of recently played clips for the capture sources that registered a device
 * test. Each clip gets a rising sequence number. prepare resamples a clip to MIC_RATE when some
 * taker wants its device, and add stores it scaled to 16-bit units. Readers ask for everything
 * newer than the last sequence they saw.
 */
#include "vorlang/output/rendered.h"

#include <algorithm>

#include "vorlang/audio/dsp/constants.h"
#include "vorlang/audio/dsp/resampler.h"

namespace vorlang {

uint64_t Rendered::seq() const {
  std::lock_guard lock(lock_);
  return seq_;
}

// An owner already registered keeps its first test; a second call does nothing.
void Rendered::add_taker(const void* owner, DeviceTest test) {
  std::lock_guard lock(lock_);
  for (const auto& entry : takers_) {
    if (entry.first == owner) return;
  }
  takers_.emplace_back(owner, std::move(test));
}

void Rendered::remove_taker(const void* owner) {
  std::lock_guard lock(lock_);
  std::erase_if(takers_, [owner](const auto& entry) { return entry.first == owner; });
}

bool Rendered::has_taker(const void* owner) const {
  std::lock_guard lock(lock_);
  return std::any_of(takers_.begin(), takers_.end(), [owner](const auto& entry) { return entry.first == owner; });
}

std::size_t Rendered::taker_count() const {
  std::lock_guard lock(lock_);
  return takers_.size();
}

bool Rendered::wanted(const std::string& device) const {
  // Held while asking, so a source that detaches is never asked after its detach returns.
  std::lock_guard lock(lock_);
  return std::any_of(takers_.begin(), takers_.end(), [&](const auto& entry) { return entry.second(device); });
}

std::pair<std::vector<float>, int> Rendered::prepare(const std::string& device, std::vector<float> samples,
                                                     int rate) const {
  // add stores only clips at MIC_RATE, so a wanted clip reaches the ring only if it went through
  // prepare first.
  if (rate != MIC_RATE && wanted(device)) return {resample(std::span<const float>(samples), rate, MIC_RATE), MIC_RATE};
  return {std::move(samples), rate};
}

void Rendered::add(const std::string& device, const std::vector<float>& samples, int rate, double start) {
  if (rate != MIC_RATE || !wanted(device)) return;
  RenderedClip clip;
  clip.device = device;
  clip.start = start;
  clip.samples.resize(samples.size());
  std::transform(samples.begin(), samples.end(), clip.samples.begin(), [](float v) { return v * 32767.0f; });
  std::lock_guard lock(lock_);
  // Numbered under the lock, so sequence numbers rise strictly in ring order, and since() can rely
  // on them.
  clip.seq = ++seq_;
  clips_.push_back(std::move(clip));
  while (clips_.size() > CAPACITY) clips_.pop_front();
}

// Returns copies, so callers may move from them while the ring keeps its own.
std::vector<RenderedClip> Rendered::since(uint64_t seq) const {
  std::lock_guard lock(lock_);
  std::vector<RenderedClip> newer;
  for (const RenderedClip& clip : clips_) {
    if (clip.seq > seq) newer.push_back(clip);
  }
  return newer;
}

}  // namespace vorlang
