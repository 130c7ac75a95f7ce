#include "vorlang/output/own_speech.h"

#include "vorlang/audio/pynum.h"

namespace vorlang {

OwnSpeech::OwnSpeech(Rendered& rendered, DeviceTest same)
    : rendered_(rendered), same_(std::move(same)), seen_(rendered.seq()) {}

void OwnSpeech::take_new_clips() {
  for (RenderedClip& clip : rendered_.since(seen_)) {
    seen_ = clip.seq;
    if (same_(clip.device)) clips_.push_back(std::move(clip));
  }
  // Only a bounded window of clips matters; keep the newest ones.
  if (clips_.size() > Rendered::CAPACITY) clips_.erase(clips_.begin(), clips_.end() - Rendered::CAPACITY);
}

std::vector<TimedBlock> OwnSpeech::process(const std::vector<float>& block, double wall) {
  take_new_clips();
  TimedBlock out;
  out.time = wall;
  out.block.resize(block.size());
  for (std::size_t i = 0; i < block.size(); ++i) out.block[i] = round_clip_int16(block[i]);
  std::vector<TimedBlock> released;
  released.push_back(std::move(out));
  return released;
}

void OwnSpeech::resumed() {}

}  // namespace vorlang
