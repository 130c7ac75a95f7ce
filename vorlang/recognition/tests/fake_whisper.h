// A scripted Whisper runtime for tests: each decode is recorded (language, beam, temperature,
// the thread it ran on) and answered from a table by language ("" for a detection).
#pragma once

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/thread.h"
#include "vorlang/recognition/whisper_runtime.h"

namespace vorlang::recognition::testing {

// One recorded decode. It keeps the options, the calling thread's name, the sample count and the
// first sample (0 for empty input), so tests can see which audio reached which thread.
struct DecodeCall {
  WhisperDecode options;
  std::string thread;
  size_t samples = 0;
  float first_sample = 0.0f;
};

// cached false makes cached() throw; card_fails makes any load onto a card throw CardUnavailable
// with card_error.
struct WhisperScript {
  std::map<std::string, WhisperDecoded> answers;  // by language, "" for a detection
  bool card_fails = false;
  std::string card_error = "CUDA driver version is insufficient";
  bool cached = true;
};

class FakeWhisperRuntime final : public WhisperRuntime {
 public:
  explicit FakeWhisperRuntime(WhisperScript script = {}) : script_(std::move(script)) {}

  // Each call is logged in events before it may throw, so events() shows the order of cached,
  // fetch and load.
  std::filesystem::path cached(const std::string& name) const override {
    record("cached " + name);
    if (!script_.cached) throw std::runtime_error("not cached");
    return "/cache/" + name + ".bin";
  }
  std::filesystem::path fetch(const std::string& name) const override {
    record("fetch " + name);
    return "/cache/" + name + ".bin";
  }
  std::unique_ptr<WhisperModel> load(const std::filesystem::path& file, const WhisperPlacement& where) const override {
    record("load " + file.string() + (where.card ? " card " + std::to_string(*where.card) : " cpu") + " threads " +
           std::to_string(where.threads));
    // Loads onto the CPU never fail.
    if (where.card && script_.card_fails) throw CardUnavailable(script_.card_error);
    // The model keeps a raw pointer back to this runtime, so the runtime must outlive every model
    // it loads.
    return std::make_unique<Model>(this);
  }

  std::vector<DecodeCall> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard guard(lock_);
    calls_.clear();
  }
  std::vector<std::string> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  WhisperScript& script() { return script_; }

 private:
  class Model final : public WhisperModel {
   public:
    explicit Model(const FakeWhisperRuntime* owner) : owner_(owner) {}
    WhisperDecoded decode(std::span<const float> pcm, const WhisperDecode& options) const override {
      return owner_->answer(pcm, options);
    }

   private:
    const FakeWhisperRuntime* owner_;
  };

  WhisperDecoded answer(std::span<const float> pcm, const WhisperDecode& options) const {
    std::lock_guard guard(lock_);
    calls_.push_back({options, support::current_thread_name(), pcm.size(), pcm.empty() ? 0.0f : pcm.front()});
    // Answers are looked up by the requested language, or by "" when none is requested. An
    // unscripted language gets an empty decode whose language is the requested one, or "en".
    auto it = script_.answers.find(options.language.value_or(""));
    if (it != script_.answers.end()) return it->second;
    WhisperDecoded silent;
    silent.info.language = options.language.value_or("en");
    return silent;
  }
  void record(const std::string& event) const {
    std::lock_guard guard(lock_);
    events_.push_back(event);
  }

  WhisperScript script_;
  // One mutex guards both calls_ and events_; they are mutable so the const overrides can record.
  mutable std::mutex lock_;
  mutable std::vector<DecodeCall> calls_;
  mutable std::vector<std::string> events_;
};

}  // namespace vorlang::recognition::testing
