// The audio loop's decisions that need no thread: whether a block is speech (against a noise
// floor that adapts only to quiet blocks), and where a phrase opens, grows, asks for a partial
// transcript and ends.
//
//   SpeechGate gate(cfg);
//   PhraseCutter cutter(cfg);
//   bool speaking = gate.decide(block_rms(f));
//   switch (cutter.add({f, raw, speaking, at}, [&] { return queue_empty && ear_partials; })) {
//     case CutStep::opened: ...   // announce the phrase
//     case CutStep::ended:  ...   // cutter.enough_speech() ? hand on : drop; then cutter.finish()
//   }
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "vorlang/live/live_config.h"

namespace vorlang::live {

using Samples = std::vector<int16_t>;

// One 30 ms block of a phrase or of a preroll. The audio is shared, never changed.
struct PhraseBlock {
  std::shared_ptr<const Samples> f;    // at 16 kHz
  std::shared_ptr<const Samples> raw;  // as captured (the same block as f at 16 kHz)
  bool speaking = false;
  double at = 0.0;  // capture time, wall-clock seconds
};
using Phrase = std::vector<PhraseBlock>;

// The root mean square of a block, computed in single precision like the meter.
double block_rms(std::span<const int16_t> samples);

class SpeechGate {
 public:
  explicit SpeechGate(const LiveConfig& cfg) : cfg_(cfg), noise_(cfg.noise_start) {}
  // Speech when louder than the floor's multiple and the absolute minimum; only quiet blocks
  // move the floor, after the decision.
  bool decide(double rms);
  double noise() const { return noise_; }

 private:
  LiveConfig cfg_;
  double noise_;
};

enum class CutStep { none, opened, grown, partial, ended };

class PhraseCutter {
 public:
  explicit PhraseCutter(const LiveConfig& cfg) : cfg_(cfg) {}

  // One block while phrases are cut. `may_partial` is asked only when a partial is due.
  CutStep add(PhraseBlock block, const std::function<bool()>& may_partial = {});

  bool under_way() const { return !phrase_.empty(); }
  const Phrase& phrase() const { return phrase_; }
  double dur() const { return static_cast<double>(phrase_.size()) * cfg_.block_s; }
  // The ended phrase holds enough speech to be heard.
  bool enough_speech() const { return static_cast<double>(speech_frames_) * cfg_.block_s >= cfg_.min_speech_s; }
  // The phrase ended at the length limit while speech went on.
  bool cut() const { return static_cast<double>(silent_frames_) * cfg_.block_s < cfg_.end_silence_s; }
  std::size_t preroll_size() const { return pre_.size(); }

  // After an ended phrase: no phrase, no counts, no preroll.
  void finish();
  // A pause, or an engine that is not ready: the phrase is let go, the preroll kept.
  void abandon();
  // A new call: nothing from before it.
  void clear();
  // The preroll from before a call start (the last capacity - 1 blocks are kept).
  void seed_preroll(const Phrase& blocks);

 private:
  void push_preroll(PhraseBlock block);

  LiveConfig cfg_;
  std::deque<PhraseBlock> pre_;
  Phrase phrase_;
  int speech_frames_ = 0;
  int silent_frames_ = 0;
  double next_partial_ = 0.0;
};

}  // namespace vorlang::live
