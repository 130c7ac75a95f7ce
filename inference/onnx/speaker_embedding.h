// Speaker embeddings from a "speaker.onnx" of the wespeaker or 3D-Speaker exports: Kaldi-compatible
// 80-bin filter banks, normalised as the model's metadata asks, in; one embedding vector out.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "inference/onnx/features.h"
#include "inference/onnx/kaldi_fbank.h"
#include "inference/onnx/session.h"

namespace inference::onnx {

class SpeakerEmbeddingExtractor {
 public:
  static constexpr int SAMPLE_RATE = 16000;

  // Loads and checks the model, a plain file of `owner`'s read without waiting; throws
  // ModelMissing / ModelError (ModelFileRefused for anything else at its name), InvalidOptions for
  // fewer than one thread.
  SpeakerEmbeddingExtractor(const std::filesystem::path& model, int threads,
                            support::Owner owner = support::Owner::any_account);

  // The length of an embedding.
  int dim() const { return dim_; }
  const std::string& framework() const { return framework_; }

  // `samples`: 16 kHz mono, -1..1. Returns the model's embedding as it stands (not normalised).
  // Throws RunError, also for audio shorter than one frame. Safe to call from several threads.
  std::vector<float> compute(std::span<const float> samples) const;

  // The features the model receives (after the normalisation its metadata asks for).
  Features features(std::span<const float> samples) const;

 private:
  Session session_;
  std::string framework_;
  int dim_ = 0;
  bool scale_to_16bit_ = false;  // the model was trained on 16-bit sample values
  bool subtract_mean_ = false;   // the mean of each bin over the frames is removed
  FbankOptions fbank_;
};

}  // namespace inference::onnx
