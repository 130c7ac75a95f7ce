// The Parakeet recogniser: a NeMo transducer on the processor that hears one phrase offline.
// It reports no language: a phrase's language is the speaker's fixed one or the guess the text
// rules make from the text.
//
//   ParakeetEar ear(model("parakeet"), open_nemo_transducer, {.threads = 4, .live_words = true});
//   Heard h = ear.transcribe(samples, std::nullopt, "es", languages);
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "vorlang/recognition/ear.h"
#include "vorlang/recognition/transducer.h"

namespace vorlang::recognition {

// The model folder lacks its encoder: the text names the folder and the remedy.
class ModelFilesMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ParakeetEarOptions {
  int threads = 2;         // the transducer's processor threads
  bool live_words = true;  // partial transcripts are wanted
  support::Owner owner = support::Owner::this_account;  // whose plain files the model's may be
  static ParakeetEarOptions from_module();
};

class ParakeetEar final : public Ear {
 public:
  // Loads the model from `folder` and hears one second of silence. Throws ModelFilesMissing
  // when nothing stands at "encoder.int8.onnx", else the loader's error.
  ParakeetEar(const std::filesystem::path& folder, const TransducerLoader& loader, const ParakeetEarOptions& options);

  std::string label() const override { return "Parakeet v3 (CPU)"; }
  bool partials() const override { return partials_; }
  bool on_gpu() const override { return false; }
  Device dev() const override { return CPU; }

  Heard transcribe(Pcm16 audio, const std::optional<std::string>& fixed, const std::optional<std::string>& usual,
                   std::span<const std::string> allowed = {}) const override;
  Heard quick(Pcm16 audio, const std::optional<std::string>& lang,
              std::span<const std::string> allowed = {}) const override;
  // Gives up within one operator of the encoder once `stop` is asked.
  std::optional<Heard> quick_unless_stopped(Pcm16 audio, const std::optional<std::string>& lang,
                                            std::span<const std::string> allowed,
                                            std::stop_token stop) const override;

 private:
  std::string run(Pcm16 audio) const;

  std::unique_ptr<Transducer> rec_;
  bool partials_;
};

}  // namespace vorlang::recognition
