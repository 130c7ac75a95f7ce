// The one seam between the engine and a local recogniser: an Ear turns a phrase of 16 kHz
// signed 16-bit mono audio into a language and a text. make_ear (make_ear.h) builds the one for
// a level; the engine's model switch replaces one Ear with another.
//
//   std::unique_ptr<Ear> ear = make_ear("base", hardware.dev, builders);
//   Heard h = ear->transcribe(samples, speakers.fixed_lang(i), speakers.usual_lang(i), languages);
//   if (!h.text.empty()) show(h.lang, h.text);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "vorlang/config/device.h"

namespace vorlang::recognition {

// A phrase: signed 16-bit mono samples at 16 kHz.
using Pcm16 = std::span<const int16_t>;

// What a recogniser heard: a language code (never empty) and the cleaned text ("" when nothing
// counts as heard).
struct Heard {
  std::string lang;
  std::string text;
  bool operator==(const Heard&) const = default;
};

class Ear {
 public:
  virtual ~Ear() = default;

  virtual std::string label() const = 0;  // shown to the user
  virtual bool partials() const = 0;      // live partial transcripts are wanted
  virtual bool on_gpu() const = 0;
  virtual Device dev() const = 0;  // CPU when decoding runs on the processor

  // A finished phrase. `fixed`, `usual`: language codes or none; `allowed`: the call's
  // languages (empty: "es", "en").
  virtual Heard transcribe(Pcm16 audio, const std::optional<std::string>& fixed,
                           const std::optional<std::string>& usual,
                           std::span<const std::string> allowed = {}) const = 0;
  // A phrase that is still growing, for the partial transcript.
  virtual Heard quick(Pcm16 audio, const std::optional<std::string>& lang,
                      std::span<const std::string> allowed = {}) const = 0;
  // The same, given up (none) once `stop` is asked: the phrase ended meanwhile and its partial
  // would never be shown. A recogniser that cannot give up early runs quick to its end.
  virtual std::optional<Heard> quick_unless_stopped(Pcm16 audio, const std::optional<std::string>& lang,
                                                    std::span<const std::string> allowed,
                                                    std::stop_token stop) const {
    if (stop.stop_requested()) return std::nullopt;
    return quick(audio, lang, allowed);
  }
};

// The samples as floats in -1..1: each divided by 32768.
std::vector<float> to_float(Pcm16 audio);

// A code given and not empty.
inline bool given(const std::optional<std::string>& code) { return code.has_value() && !code->empty(); }

}  // namespace vorlang::recognition
