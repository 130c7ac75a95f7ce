// A source for the pipeline's tests: opens as scripted (failures first), counts its calls,
// and hands out whatever blocks the test pushes into its queue.
//
//   auto source = std::make_shared<ScriptedSource>("room", RATE);
//   source->fail_next("can't open the microphone room");   // the first open throws this
//   source->push(Block(480, 0));                             // a bare block
//   source->push(Block(480, 0), 123.0);                      // a block with its capture time
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

#include "vorlang/audio/audio_source.h"
#include "vorlang/config/constants.h"

namespace vorlang::live::testing {

class ScriptedSource : public AudioSource {
 public:
  explicit ScriptedSource(std::string name = "scripted", int rate = MIC_RATE) : name_(std::move(name)), rate_(rate) {}
  std::string kind() const override { return "scripted"; }
  int rate() const override { return rate_; }
  int open() override {
    ++opens;
    std::lock_guard lock(lock_);
    if (!failures_.empty()) {
      std::string text = failures_.front();
      failures_.pop_front();
      throw std::runtime_error(text);
    }
    return rate_;
  }
  std::string name() override { return name_; }
  void close() noexcept override { ++closes; }
  void reset() noexcept override { ++resets; }

  void fail_next(std::string text) {
    std::lock_guard lock(lock_);
    failures_.push_back(std::move(text));
  }
  void set_rate(int rate) { rate_ = rate; }
  void push(Block block) { frames_->put(FrameItem(std::move(block))); }
  void push(Block block, double time) { frames_->put(FrameItem(TimedBlock{std::move(block), time})); }

  std::atomic<int> opens{0}, closes{0}, resets{0};

 private:
  std::string name_;
  std::atomic<int> rate_;
  std::mutex lock_;
  std::deque<std::string> failures_;
};

}  // namespace vorlang::live::testing
