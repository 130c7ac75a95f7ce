// The cloud recogniser in the engine's recogniser slot. A cloud recogniser hears a whole finished
// phrase with the recent transcript and answers its language, its text and an English rendering
// in one request; it makes no partial results and runs on no local device, so the local parts of
// Ear answer for it here: no partials, the processor as its device (a local translator follows
// it there), and no local transcription. The engine tells it apart by its type.
//
//   std::shared_ptr<Ear> ear = std::make_shared<GeminiEar>(key, GeminiOptions::from_module());
//   if (auto cloud = std::dynamic_pointer_cast<CloudEar>(ear)) answer = cloud->hear(audio, context);
//
// Threads: hear is called by one thread at a time (the engine's worker); the rest may be read
// from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "vorlang/recognition/ear.h"

namespace vorlang::recognition {

struct HeardTerm {
  std::string es, en, note;  // the word as said, its short meaning, an optional note ("" when none)
  bool operator==(const HeardTerm&) const = default;
};

// One phrase as the cloud heard it.
struct HearAnswer {
  std::string language;  // "es", "en" or "none" (as the service says it)
  std::string spanish;   // what was said, for a Spanish phrase
  std::string english;   // the English meaning; for an English phrase what was said
  std::vector<HeardTerm> terms;
};

class CloudEar : public Ear {
 public:
  bool partials() const override { return false; }
  bool on_gpu() const override { return false; }
  Device dev() const override { return CPU; }
  // Local transcription is not what a cloud recogniser does: the engine calls hear instead.
  Heard transcribe(Pcm16, const std::optional<std::string>&, const std::optional<std::string>&,
                   std::span<const std::string>) const override {
    throw std::logic_error("the cloud recogniser hears whole phrases only");
  }
  Heard quick(Pcm16, const std::optional<std::string>&, std::span<const std::string>) const override {
    throw std::logic_error("the cloud recogniser makes no partial results");
  }

  // The phrase (16 kHz) and the recent transcript, one "name: text" line per entry. Throws with a
  // message for the user when the phrase could not be heard.
  virtual HearAnswer hear(Pcm16 audio, const std::vector<std::string>& context) = 0;
};

}  // namespace vorlang::recognition
