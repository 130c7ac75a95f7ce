// Where a phrase's time goes in the live benchmarks: wrappers around the recogniser, the speaker
// model and the translator that add the wall time of each call to a StepClock, per step. The
// benchmark reads the sums and books the rest of the phrases' latency as waiting (queue
// hand-offs, timers, a partial transcript under way: everything that is not a line's own work).
// A partial transcript's recognition and the translation that follows it on the same thread are
// booked apart, as partial work.
//
//   auto clock = std::make_shared<StepClock>();
//   auto ear = std::make_shared<TimedEar>(real_ear, clock);
//   ... phrases go through ...
//   StepTimes spent = clock->take();   // recognition_s, speaker_s, translation_s, partial_s
//
// Thread rules: the wrappers are called from the pipeline's threads; take() from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "vorlang/recognition/ear.h"
#include "vorlang/recognition/voice_embedder.h"
#include "vorlang/translation/translator.h"

namespace vorlang::live_bench {

struct StepTimes {
  double recognition_s = 0.0, speaker_s = 0.0, translation_s = 0.0, partial_s = 0.0;
  // A line's own work.
  double line_work() const { return recognition_s + speaker_s + translation_s; }
  StepTimes& operator+=(const StepTimes& o) {
    recognition_s += o.recognition_s;
    speaker_s += o.speaker_s;
    translation_s += o.translation_s;
    partial_s += o.partial_s;
    return *this;
  }
};

class StepClock {
 public:
  enum Step { recognition, speaker, translation, partial };

  // Whether the calling thread's last recognition was a partial transcript's.
  static bool& in_partial() {
    thread_local bool partial = false;
    return partial;
  }

  // Runs `work` and books its wall time to `step`.
  template <typename Work>
  auto time(Step step, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    struct Book {
      StepClock& clock;
      Step step;
      std::chrono::steady_clock::time_point start;
      ~Book() { clock.add(step, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()); }
    } book{*this, step, start};
    return std::forward<Work>(work)();
  }

  // The times booked since the last take.
  StepTimes take() {
    std::lock_guard lock(lock_);
    return std::exchange(times_, {});
  }

 private:
  void add(Step step, double seconds) {
    std::lock_guard lock(lock_);
    switch (step) {
      case recognition: times_.recognition_s += seconds; break;
      case speaker: times_.speaker_s += seconds; break;
      case translation: times_.translation_s += seconds; break;
      case partial: times_.partial_s += seconds; break;
    }
  }

  std::mutex lock_;
  StepTimes times_;
};

class TimedEar final : public recognition::Ear {
 public:
  TimedEar(std::shared_ptr<recognition::Ear> inner, std::shared_ptr<StepClock> clock)
      : inner_(std::move(inner)), clock_(std::move(clock)) {}
  std::string label() const override { return inner_->label(); }
  bool partials() const override { return inner_->partials(); }
  bool on_gpu() const override { return inner_->on_gpu(); }
  Device dev() const override { return inner_->dev(); }
  recognition::Heard transcribe(recognition::Pcm16 audio, const std::optional<std::string>& fixed,
                                const std::optional<std::string>& usual,
                                std::span<const std::string> allowed) const override {
    StepClock::in_partial() = false;
    return clock_->time(StepClock::recognition, [&] { return inner_->transcribe(audio, fixed, usual, allowed); });
  }
  recognition::Heard quick(recognition::Pcm16 audio, const std::optional<std::string>& lang,
                           std::span<const std::string> allowed) const override {
    StepClock::in_partial() = true;
    return clock_->time(StepClock::partial, [&] { return inner_->quick(audio, lang, allowed); });
  }
  std::optional<recognition::Heard> quick_unless_stopped(recognition::Pcm16 audio,
                                                         const std::optional<std::string>& lang,
                                                         std::span<const std::string> allowed,
                                                         std::stop_token stop) const override {
    StepClock::in_partial() = true;
    return clock_->time(StepClock::partial, [&] { return inner_->quick_unless_stopped(audio, lang, allowed, stop); });
  }

 private:
  std::shared_ptr<recognition::Ear> inner_;
  std::shared_ptr<StepClock> clock_;
};

class TimedEmbedder final : public recognition::VoiceEmbedder {
 public:
  TimedEmbedder(std::unique_ptr<recognition::VoiceEmbedder> inner, std::shared_ptr<StepClock> clock)
      : inner_(std::move(inner)), clock_(std::move(clock)) {}
  std::vector<float> compute(std::span<const float> samples) const override {
    return clock_->time(StepClock::speaker, [&] { return inner_->compute(samples); });
  }

 private:
  std::unique_ptr<recognition::VoiceEmbedder> inner_;
  std::shared_ptr<StepClock> clock_;
};

// Books a line's translation as translation, a partial transcript's as partial work.
class TimedTranslator final : public Translator {
 public:
  TimedTranslator(std::shared_ptr<Translator> inner, std::shared_ptr<StepClock> clock)
      : inner_(std::move(inner)), clock_(std::move(clock)) {}
  std::string label() const override { return inner_->label(); }
  bool can(const std::string& src, const std::string& tgt) const override { return inner_->can(src, tgt); }
  bool ready(const std::string& src, const std::string& tgt) const override { return inner_->ready(src, tgt); }
  void fetch(const std::string& src, const std::string& tgt) override { inner_->fetch(src, tgt); }
  Translation translate(const std::string& text, const std::string& src, const std::string& tgt,
                        const std::vector<std::string>& context) override {
    return clock_->time(StepClock::in_partial() ? StepClock::partial : StepClock::translation,
                        [&] { return inner_->translate(text, src, tgt, context); });
  }
  ReplyDraft reply(const std::string& text, const std::vector<std::string>& context, const std::string& src,
                   const std::string& tgt) override {
    return inner_->reply(text, context, src, tgt);
  }

 private:
  std::shared_ptr<Translator> inner_;
  std::shared_ptr<StepClock> clock_;
};

}  // namespace vorlang::live_bench
