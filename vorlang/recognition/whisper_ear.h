// The Whisper recogniser: a Whisper model on one card (half precision, decodes on the card's
// "hear" worker) or on the processor (8-bit, on the calling thread), choosing each phrase's
// language among the call's languages from the model's detection, the speaker's fixed or usual
// language and, for a large model on a card, a comparison of decodes in several languages.
//
//   WhisperEar ear(hardware.dev, "base", ggml_whisper_runtime(), WhisperEarOptions::from_module());
//   Heard h = ear.transcribe(samples, std::nullopt, "es", languages);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vorlang/recognition/ear.h"
#include "vorlang/recognition/whisper_runtime.h"

namespace vorlang::recognition {

inline constexpr double LANG_SURE_PROBABILITY = 0.9;  // detection taken without a second decode
inline constexpr double LANG_SWITCH_LEAD = 0.25;      // lead that overrides the usual language

struct WhisperEarOptions {
  int cpus = 4;              // the machine's processors
  bool live_words = true;    // the processor is fast enough for partial transcripts
  std::string forced_model;  // the model name forced by the environment, "" when none
  // On the processor, phrases well under 30 s are encoded over only the frames they need (the
  // phrase, a second of padding, rounded up to 5.12 s) instead of the whole window: several
  // times faster, though the model was trained on whole windows.
  bool fit_audio_context = false;
  // The same for partial transcripts alone: previews that the phrase's line replaces, and that a
  // phrase's end otherwise waits for when one is under way.
  bool fit_partials = true;
  // The values of the loaded program module.
  static WhisperEarOptions from_module();
};

class WhisperEar final : public Ear {
 public:
  // Loads `name` (fetching it on first use) on `dev`, falling back to the processor when the
  // card cannot be used, then decodes one second of silence twice.
  WhisperEar(const Device& dev, const std::string& name, std::shared_ptr<const WhisperRuntime> runtime,
             const WhisperEarOptions& options);

  std::string label() const override { return label_; }
  bool partials() const override { return partials_; }
  bool on_gpu() const override { return on_gpu_; }
  Device dev() const override { return dev_; }
  int beam() const { return beam_; }
  bool dual() const { return dual_; }

  Heard transcribe(Pcm16 audio, const std::optional<std::string>& fixed, const std::optional<std::string>& usual,
                   std::span<const std::string> allowed = {}) const override;
  Heard quick(Pcm16 audio, const std::optional<std::string>& lang,
              std::span<const std::string> allowed = {}) const override;
  // Gives up at the next step of the encoder or decoder once `stop` is asked.
  std::optional<Heard> quick_unless_stopped(Pcm16 audio, const std::optional<std::string>& lang,
                                            std::span<const std::string> allowed,
                                            std::stop_token stop) const override;

  // The text heard in decoded segments, "" when it counts as silence.
  static std::string text_of(const std::vector<WhisperSegment>& segments);
  // The mean average log-probability of the segments, -9.0 for none.
  static double score_of(const std::vector<WhisperSegment>& segments);

 private:
  WhisperDecoded decode(const std::vector<float>& pcm, const std::optional<std::string>& lang, int beam,
                        std::optional<float> temperature = std::nullopt, bool partial = false,
                        std::stop_token stop = {}) const;

  std::unique_ptr<WhisperModel> model_;
  bool on_gpu_ = false;
  Device dev_;
  int beam_ = 1;
  bool dual_ = false;
  bool fit_audio_context_ = false;
  bool fit_partials_ = false;
  bool partials_ = false;
  std::string label_;
};

}  // namespace vorlang::recognition
