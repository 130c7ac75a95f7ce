// Offline recognition with a NeMo transducer exported for ONNX Runtime (encoder, decoder and
// joiner files plus "tokens.txt", such as the int8 Parakeet TDT export): 16 kHz float audio in,
// text out. The features follow the encoder's metadata ("feat_dim", "normalize_type"); decoding
// is greedy, with token-and-duration decoding when the joiner has duration outputs.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "inference/onnx/features.h"
#include "inference/onnx/nemo_features.h"
#include "inference/onnx/session.h"
#include "inference/onnx/token_table.h"

namespace inference::onnx {

struct TransducerFiles {
  std::filesystem::path encoder;
  std::filesystem::path decoder;
  std::filesystem::path joiner;
  std::filesystem::path tokens;
};

struct TransducerResult {
  std::string text;
  std::vector<int> tokens;  // token ids, blank never among them
  std::vector<int> frames;  // the encoder frame at which each token was emitted
};

class NemoTransducer {
 public:
  static constexpr int SAMPLE_RATE = 16000;
  // Most tokens emitted at one encoder frame before decoding moves on: plain transducer decoding,
  // and token-and-duration decoding (whose durations already move on after most tokens).
  static constexpr int MAX_SYMBOLS_PER_FRAME = 10;
  static constexpr int MAX_DURATION_SYMBOLS_PER_FRAME = 5;
  // A token-and-duration joiner scores the frames to move on, 0 to 4, after the vocabulary; a
  // plain transducer's joiner scores the vocabulary alone.
  static constexpr int TDT_DURATIONS = 5;

  // Loads and checks the four files, each a plain file of `owner`'s read without waiting; throws
  // ModelMissing / ModelError (ModelFileRefused for anything else at a name), InvalidOptions for
  // fewer than one thread. `threads` is the encoder's intra-op thread count.
  NemoTransducer(const TransducerFiles& files, int threads, support::Owner owner = support::Owner::any_account);

  // `samples`: 16 kHz mono, -1..1. Safe to call from several threads at once. Throws RunError,
  // or ModelError for a joiner that turns out to score a number of durations other than TDT_DURATIONS;
  // inference::Stopped once `stop` is asked (the encoder gives up between operators).
  TransducerResult recognize(std::span<const float> samples, std::stop_token stop = {}) const;

  Features features(std::span<const float> samples) const;
  const NemoFeatureOptions& feature_options() const { return feature_options_; }
  int blank_id() const { return blank_id_; }
  const TokenTable& tokens() const { return tokens_; }

 private:
  struct DecoderState;
  std::vector<int> decode(const std::vector<float>& encoded, int dim, int frames, std::vector<int>& token_frames) const;
  void run_decoder(int token, DecoderState& state) const;
  // Throws unless the joiner gives the vocabulary's scores, alone or followed by TDT_DURATIONS.
  void check_joiner_scores(int scores) const;

  Session encoder_;
  Session decoder_;
  Session joiner_;
  TokenTable tokens_;
  NemoFeatureOptions feature_options_;
  int blank_id_ = 0;
  int pred_layers_ = 0;
  int pred_hidden_ = 0;
};

}  // namespace inference::onnx
