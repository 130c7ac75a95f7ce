// Where a phrase's time goes in the live benchmarks: wrappers around the recogniser, the speaker
// model and the translator that add the wall time of each call to a StepClock, per step. The
// benchmark reads the sums after each phrase and books the rest of the phrase's latency as
// waiting (queue hand-offs, timers, everything that is not one of the three).
//
//   auto clock = std::make_shared<StepClock>();
//   auto ear = std::make_shared<TimedEar>(real_ear, clock);
//   ... a phrase goes through ...
//   StepTimes spent = clock->take();   // recognition_s, speaker_s, translation_s since the last take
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
  double recognition_s = 0.0, speaker_s = 0.0, translation_s = 0.0;
  double total() const { return recognition_s + speaker_s + translation_s; }
};

class StepClock {
 public:
  enum Step { recognition, speaker, translation };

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
    (step == recognition ? times_.recognition_s : step == speaker ? times_.speaker_s : times_.translation_s) +=
        seconds;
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
    return clock_->time(StepClock::recognition, [&] { return inner_->transcribe(audio, fixed, usual, allowed); });
  }
  // Partial transcripts are not booked: a phrase's end waits for one only when it is under way,
  // and that shows as waiting.
  recognition::Heard quick(recognition::Pcm16 audio, const std::optional<std::string>& lang,
                           std::span<const std::string> allowed) const override {
    return inner_->quick(audio, lang, allowed);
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

// Books every translation, a partial transcript's too: the split is exact where partials are off.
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
    return clock_->time(StepClock::translation, [&] { return inner_->translate(text, src, tgt, context); });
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
