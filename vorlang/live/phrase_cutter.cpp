/*
 * Computes block loudness, the adaptive speech decision and the phrase cutter's steps: blocks
 * before speech fill a bounded preroll, the first speaking block opens a phrase from it, and later
 * blocks grow the phrase until enough silence or the length limit ends it.
 */
#include "vorlang/live/phrase_cutter.h"

#include <algorithm>
#include <cmath>

namespace vorlang::live {

double block_rms(std::span<const int16_t> samples) {
  if (samples.empty()) return 0.0;
  float sum = 0.0f;
  for (int16_t s : samples) {
    const float v = static_cast<float>(s);
    sum += v * v;
  }
  return static_cast<double>(std::sqrt(sum / static_cast<float>(samples.size())));
}

bool SpeechGate::decide(double rms) {
  // E.g. noise 200, factor 2.8, floor 250: threshold 560; a quiet block of rms 100 with adapt 0.03
  // moves noise to 197.
  const bool speaking = rms > std::max(noise_ * cfg_.noise_factor, cfg_.speech_floor);
  if (!speaking) noise_ = noise_ * (1.0 - cfg_.noise_adapt) + rms * cfg_.noise_adapt;
  return speaking;
}

void PhraseCutter::push_preroll(PhraseBlock block) {
  const std::size_t capacity = cfg_.preroll_blocks();
  if (capacity == 0) return;
  if (pre_.size() == capacity) pre_.pop_front();
  pre_.push_back(std::move(block));
}

CutStep PhraseCutter::add(PhraseBlock block, const std::function<bool()>& may_partial) {
  if (phrase_.empty()) {
    const bool speaking = block.speaking;
    push_preroll(std::move(block));
    if (!speaking) return CutStep::none;
    // The opening block is already in the preroll, so the phrase holds it and the blocks before
    // it.
    phrase_.assign(pre_.begin(), pre_.end());
    speech_frames_ = 1;
    silent_frames_ = 0;
    next_partial_ = cfg_.partial_first_s;
    return CutStep::opened;
  }
  if (block.speaking) {
    ++speech_frames_;
    silent_frames_ = 0;
  } else {
    ++silent_frames_;
  }
  phrase_.push_back(std::move(block));
  const double length = dur();
  // The end check comes first, so a phrase at the limit ends even when a partial is due.
  if (static_cast<double>(silent_frames_) * cfg_.block_s >= cfg_.end_silence_s || length >= cfg_.max_phrase_s)
    return CutStep::ended;
  // A refusal leaves next_partial_ unchanged, so the next block asks again.
  if (length >= next_partial_ && may_partial && may_partial()) {
    next_partial_ = length + cfg_.partial_every_s;
    return CutStep::partial;
  }
  return CutStep::grown;
}

void PhraseCutter::finish() {
  phrase_.clear();
  speech_frames_ = silent_frames_ = 0;
  pre_.clear();
}

void PhraseCutter::abandon() {
  phrase_.clear();
  speech_frames_ = silent_frames_ = 0;
}

// The counts stay; opening the next phrase resets them.
void PhraseCutter::clear() {
  phrase_.clear();
  pre_.clear();
}

void PhraseCutter::seed_preroll(const Phrase& blocks) {
  pre_.clear();
  // Keeping capacity - 1 blocks lets the next pushed block fill the preroll without evicting one.
  const std::size_t keep = cfg_.preroll_blocks() > 0 ? cfg_.preroll_blocks() - 1 : 0;
  const std::size_t from = blocks.size() > keep ? blocks.size() - keep : 0;
  for (std::size_t i = from; i < blocks.size(); ++i) pre_.push_back(blocks[i]);
  phrase_.clear();
}

}  // namespace vorlang::live
