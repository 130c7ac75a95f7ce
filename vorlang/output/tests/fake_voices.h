// Voices for the tests: a platform that lists scripted voices and counts its listings, a voice
// that returns a fixed clip, and a neural module that offers chosen languages.
#pragma once

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorlang/output/voices.h"

namespace vorlang::testing {

// Returns the same samples at the same rate for any text, except that the text "fail" throws, so
// tests can drive a synthesis failure.
class FixedVoice : public platforms::Voice {
 public:
  FixedVoice(std::vector<float> samples, int rate) : samples_(std::move(samples)), rate_(rate) {}
  platforms::Spoken generate(const std::string& text, int, double) override {
    if (text == "fail") throw std::runtime_error("synthesis failed");
    return platforms::Spoken(samples_, rate_);
  }

 private:
  std::vector<float> samples_;
  int rate_;
};

// Lists one espeak-style record per language of `langs`; picks by exact language.
class FakePlatform : public PlatformVoices {
 public:
  explicit FakePlatform(std::set<std::string> langs, std::vector<float> samples = std::vector<float>(2400, 0.25f),
                        int rate = 24000)
      : langs_(std::move(langs)), samples_(std::move(samples)), rate_(rate) {}
  std::vector<VoiceRecord> list() override {
    // Counts each call, so a test can see how many times the voice list was read.
    ++listings;
    std::vector<VoiceRecord> records;
    for (const auto& lang : langs_) records.emplace_back(EspeakEntry{lang, "fake " + lang});
    return records;
  }
  std::optional<VoiceRecord> pick(const std::vector<VoiceRecord>& voices, const std::string& lang, int) override {
    for (const auto& record : voices) {
      // std::get throws for a record that is not an EspeakEntry; list here only makes EspeakEntry
      // records.
      if (std::get<EspeakEntry>(record).language == lang) return record;
    }
    return std::nullopt;
  }
  // The record is ignored: each voice made returns this platform's samples at its rate.
  std::unique_ptr<platforms::Voice> make(const VoiceRecord&) override {
    return std::make_unique<FixedVoice>(samples_, rate_);
  }
  // This text ends the failure line that output_test looks for in the log.
  std::string hint(const std::string& language) override { return "no " + language + " voice here"; }

  // Atomic, so reading it while list runs on another thread is no data race.
  std::atomic<int> listings{0};

 private:
  std::set<std::string> langs_;
  std::vector<float> samples_;
  int rate_;
};

// Offers the languages in offered_; get ignores its language and, when downloading_ is non-empty,
// throws with that text instead of returning a voice.
class FakeNeural : public NeuralVoices {
 public:
  explicit FakeNeural(std::set<std::string> offered, std::string downloading = "")
      : offered_(std::move(offered)), downloading_(std::move(downloading)) {}
  bool offered(const std::string& lang) override { return offered_.count(lang) > 0; }
  std::shared_ptr<platforms::Voice> get(const std::string&) override {
    if (!downloading_.empty()) throw std::runtime_error(downloading_);
    // 100 samples of 0.5 at 22050 Hz, whatever language was asked for.
    return std::make_shared<FixedVoice>(std::vector<float>(100, 0.5f), 22050);
  }

 private:
  std::set<std::string> offered_;
  std::string downloading_;
};

}  // namespace vorlang::testing
