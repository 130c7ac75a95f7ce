/*
 * Runs offline recognition with a NeMo transducer. It computes log mel features, runs the encoder
 * once over the whole utterance, decodes greedily by alternating the joiner and the prediction
 * network frame by frame, and maps the resulting token ids to text. The constructor checks the
 * encoder, decoder and joiner interfaces against the encoder's metadata and places the blank at
 * the last token id, which both decode and check_joiner_scores rely on. The decoder's state lives
 * in a DecoderState made for each call, and every method is const, so recognize changes nothing
 * held by the object.
 */
#include "inference/onnx/nemo_transducer.h"

#include <algorithm>

#include "inference/onnx/metadata.h"
#include "support/format.h"

namespace inference::onnx {
namespace {

// Integer inputs take the element type the model declares; any type other than Int32, Other
// included, is sent as Int64.
Tensor integer_tensor(ElementType type, std::vector<int64_t> shape, int64_t value) {
  if (type == ElementType::Int32) return Tensor::int32s(std::move(shape), {static_cast<int32_t>(value)});
  return Tensor::int64s(std::move(shape), {value});
}

void require(bool condition, const Session& session, const char* what) {
  if (!condition) throw ModelError(support::format("model file %s is not a %s", session.path().string(), what));
}

// Returns the index counted from values, not from begin, and the first of several equal maxima, so
// a duration argmax must have vocab subtracted.
int argmax(const float* values, int begin, int end) {
  return static_cast<int>(std::max_element(values + begin, values + end) - values);
}

}  // namespace

struct NemoTransducer::DecoderState {
  std::vector<float> output;               // the prediction network's output for the last token
  std::vector<std::vector<float>> states;  // its recurrent state
};

// The encoder does nearly all the work and gets the threads. The decoder and joiner run once per
// step on a single frame, where waking a thread pool costs more than it saves (and far more on a
// busy machine), so they run on the caller's thread alone.
NemoTransducer::NemoTransducer(const TransducerFiles& files, int threads, support::Owner owner)
    : encoder_(files.encoder, {threads, 1, owner}),
      decoder_(files.decoder, {1, 1, owner}),
      joiner_(files.joiner, {1, 1, owner}),
      tokens_(TokenTable::load(files.tokens, owner)) {
  // The encoder's inputs are matched by position: 0 is the float features and 1 the integer
  // length.
  const auto& enc_in = encoder_.inputs();
  require(enc_in.size() >= 2 && enc_in[0].type == ElementType::Float && enc_in[0].shape.size() == 3 &&
              enc_in[1].type != ElementType::Float,
          encoder_, "transducer encoder (inputs: features [1, bins, frames], length)");
  require(encoder_.outputs().size() >= 1, encoder_, "transducer encoder");
  const auto& dec_in = decoder_.inputs();
  // Decoder inputs are positional too: the target token, its length, then one or more recurrent
  // states. There must be at least as many outputs as inputs, because run_decoder reads state
  // input i back from output i.
  require(dec_in.size() >= 3 && dec_in[0].type != ElementType::Float && dec_in[1].type != ElementType::Float &&
              decoder_.outputs().size() >= dec_in.size(),
          decoder_, "transducer decoder (inputs: targets, target length, states)");
  require(joiner_.inputs().size() == 2, joiner_, "transducer joiner (inputs: encoder and decoder outputs)");

  const int vocab_size = metadata_int(encoder_, "vocab_size");  // NeMo counts the tokens without the blank
  pred_layers_ = metadata_int(encoder_, "pred_rnn_layers");
  pred_hidden_ = metadata_int(encoder_, "pred_hidden");
  const int64_t declared_bins = enc_in[0].shape[1];
  // feat_dim takes precedence. Otherwise the encoder's declared bin count is used, or 80 when that
  // dimension is dynamic and so reported as negative.
  feature_options_.num_bins = metadata_int(encoder_, "feat_dim", declared_bins > 0 ? int(declared_bins) : 80);
  try {
    // A missing normalize_type maps to no normalisation; an unknown name is rethrown as a
    // ModelError naming the encoder file.
    feature_options_.normalization = feature_normalization(encoder_.metadata("normalize_type").value_or(""));
  } catch (const std::invalid_argument& e) {
    throw ModelError(support::format("model file %s: %s", files.encoder.string(), e.what()));
  }
  if (vocab_size <= 0 || pred_layers_ <= 0 || pred_layers_ > 64 || pred_hidden_ <= 0 || pred_hidden_ > 65536 ||
      feature_options_.num_bins <= 0 || feature_options_.num_bins > 1024) {
    throw ModelError(support::format("model file %s has impossible transducer metadata", files.encoder.string()));
  }
  // The decoder's recurrent state must be what the encoder's metadata says: [layers, 1, hidden].
  const std::vector<int64_t> state_shape{pred_layers_, 1, pred_hidden_};
  for (size_t i = 2; i < dec_in.size(); ++i) {
    bool fits = dec_in[i].type == ElementType::Float && dec_in[i].shape.size() == 3;
    // A negative dimension is dynamic and accepted; only fixed dimensions have to match.
    for (size_t d = 0; fits && d < 3; ++d) fits = dec_in[i].shape[d] < 0 || dec_in[i].shape[d] == state_shape[d];
    if (!fits) {
      throw ModelError(support::format("model file %s: the decoder state \"%s\" is not [%d, 1, %d] as the encoder says",
                                       files.decoder.string(), dec_in[i].name, pred_layers_, pred_hidden_));
    }
  }
  // The blank follows the vocabulary. With a vocab_size of 1024, ids 0..1023 are tokens and 1024
  // is the blank, so the token file must hold 1025 entries.
  blank_id_ = vocab_size;
  const auto& joiner_out = joiner_.outputs().front().shape;
  // Checked at load only when the joiner's last dimension is fixed; a dynamic one is checked
  // instead on every decode step.
  if (!joiner_out.empty() && joiner_out.back() > 0) check_joiner_scores(int(joiner_out.back()));
  if (tokens_.size() != static_cast<size_t>(vocab_size) + 1) {
    throw ModelError(support::format("token file %s holds %d tokens where the model has %d", files.tokens.string(),
                                     static_cast<int>(tokens_.size()), vocab_size + 1));
  }
}

void NemoTransducer::check_joiner_scores(int scores) const {
  const int vocab = blank_id_ + 1;
  // With a vocab of 1025, fewer scores is a RunError, 1025 means a plain transducer, 1030 means
  // token-and-duration, and any other count is a ModelError.
  if (scores < vocab) {
    throw RunError(support::format("joiner %s gives %d scores for %d tokens", joiner_.path().string(), scores, vocab));
  }
  if (scores != vocab && scores != vocab + TDT_DURATIONS) {
    throw ModelError(support::format("model file %s scores %d durations after its %d tokens, not %d",
                                     joiner_.path().string(), scores - vocab, vocab, TDT_DURATIONS));
  }
}

Features NemoTransducer::features(std::span<const float> samples) const {
  return nemo_features(samples, feature_options_);
}

void NemoTransducer::run_decoder(int token, DecoderState& state) const {
  const auto& in = decoder_.inputs();
  std::vector<NamedTensor> inputs;
  // The target is [1, 1] and its length is always 1, so each call advances the prediction network
  // by exactly one token.
  inputs.push_back({in[0].name, integer_tensor(in[0].type, {1, 1}, token)});
  inputs.push_back({in[1].name, integer_tensor(in[1].type, {1}, 1)});
  const std::vector<int64_t> state_shape{pred_layers_, 1, pred_hidden_};
  // The states are copied into the tensors because state keeps its own vectors until the outputs
  // replace them.
  for (size_t i = 2; i < in.size(); ++i) inputs.push_back({in[i].name, Tensor::floats(state_shape, state.states[i - 2])});
  auto outputs = decoder_.run(inputs);
  // Output 0 becomes the joiner's decoder input; output i, for i of 2 or more, holds the updated
  // state for input i.
  state.output = std::move(outputs[0].values);
  for (size_t i = 2; i < in.size(); ++i) {
    if (outputs[i].values.size() != element_count(state_shape)) {
      throw RunError(support::format("decoder %s gives a state of %d values, not %d", decoder_.path().string(),
                                     static_cast<int>(outputs[i].values.size()),
                                     static_cast<int>(element_count(state_shape))));
    }
    state.states[i - 2] = std::move(outputs[i].values);
  }
}

std::vector<int> NemoTransducer::decode(const std::vector<float>& encoded, int dim, int frames,
                                        std::vector<int>& token_frames) const {
  const int vocab = blank_id_ + 1;
  DecoderState state;
  // One zero state per state input, each pred_layers_ * pred_hidden_ floats, which matches the
  // [layers, 1, hidden] shape checked at load.
  state.states.assign(decoder_.inputs().size() - 2,
                      std::vector<float>(static_cast<size_t>(pred_layers_) * pred_hidden_, 0.0f));
  // The prediction network starts from the blank token and a zero state.
  run_decoder(blank_id_, state);

  const auto& joiner_in = joiner_.inputs();
  std::vector<int> tokens;
  int t = 0;
  int emitted_here = 0;
  while (t < frames) {
    std::vector<float> frame(encoded.begin() + static_cast<size_t>(t) * dim,
                             encoded.begin() + static_cast<size_t>(t + 1) * dim);
    // The joiner sees one encoder frame as [1, dim, 1] and the decoder output as [1, size, 1]. The
    // decoder output is copied because state keeps it for later frames.
    auto logits = joiner_.run_first({{joiner_in[0].name, Tensor::floats({1, dim, 1}, std::move(frame))},
                                     {joiner_in[1].name, Tensor::floats({1, int64_t(state.output.size()), 1},
                                                                        state.output)}});
    const int size = static_cast<int>(logits.values.size());
    check_joiner_scores(size);
    const float* scores = logits.values.data();
    // The token is chosen from the vocabulary scores alone; any duration scores get their own
    // argmax below.
    const int token = argmax(scores, 0, vocab);
    // Token-and-duration models score the frames to skip after the vocabulary (durations 0, 1, 2, ...);
    // a plain transducer stays on a frame until it emits the blank.
    const bool with_durations = size > vocab;
    int skip = with_durations ? argmax(scores, vocab, size) - vocab : (token == blank_id_ ? 1 : 0);
    const int max_here = with_durations ? MAX_DURATION_SYMBOLS_PER_FRAME : MAX_SYMBOLS_PER_FRAME;
    if (token != blank_id_) {
      tokens.push_back(token);
      token_frames.push_back(t);
      run_decoder(token, state);
      ++emitted_here;
    }
    // Trace: in a duration model, a non-blank token with duration 0 stays on the frame until 5
    // tokens are emitted there, then moves on by 1. A blank with duration 0 would never advance,
    // so it is also forced to 1. In a plain model, a non-blank keeps skip 0 until 10 tokens are
    // emitted at the frame.
    if (skip == 0 && (token == blank_id_ || emitted_here >= max_here)) skip = 1;
    if (skip > 0) {
      // A duration can jump past the last frame, which simply ends the loop. The per-frame count
      // resets only when t moves.
      t += skip;
      emitted_here = 0;
    }
  }
  return tokens;
}

TransducerResult NemoTransducer::recognize(std::span<const float> samples, std::stop_token stop) const {
  TransducerResult result;
  // Empty audio, or too little of it for one feature frame, gives an empty result without running
  // any model.
  if (samples.empty()) return result;
  Features feats = features(samples);
  if (feats.frames == 0) return result;
  // The encoder takes the features bins-first: [1, bins, frames].
  std::vector<float> transposed(feats.values.size());
  // The features are rows of bins, [frames, bins]; bin b of frame t moves to b * frames + t.
  for (int t = 0; t < feats.frames; ++t)
    for (int b = 0; b < feats.bins; ++b) transposed[static_cast<size_t>(b) * feats.frames + t] = feats.at(t, b);
  const auto& in = encoder_.inputs();
  std::vector<NamedTensor> inputs;
  inputs.push_back({in[0].name, Tensor::floats({1, feats.bins, feats.frames}, std::move(transposed))});
  // The length input is the feature frame count, in the integer type the encoder declares.
  inputs.push_back({in[1].name, integer_tensor(in[1].type, {1}, feats.frames)});
  auto outputs = encoder_.run(inputs, stop);
  // Session::run throws Stopped itself if it is interrupted; this covers a stop asked after the
  // encoder has already finished.
  if (stop.stop_requested()) throw inference::Stopped("transducer decoding stopped");
  const FloatTensor& encoded = outputs[0];
  if (encoded.shape.size() != 3 || encoded.shape[0] != 1) {
    throw RunError(support::format("encoder %s gives an output that is not [1, dim, frames]", encoder_.path().string()));
  }
  const int dim = static_cast<int>(encoded.shape[1]);
  int frames = static_cast<int>(encoded.shape[2]);
  if (outputs.size() > 1 && !outputs[1].values.empty()) {
    // An optional second output gives the valid encoded length as a float. It is clamped to
    // 0..shape[2], so a bad value cannot index past the tensor.
    frames = std::clamp(static_cast<int>(outputs[1].values[0]), 0, frames);
  }
  // Frames as rows: [frames, dim].
  std::vector<float> rows(static_cast<size_t>(frames) * dim);
  // The stride is the full frame count of the tensor, even when the clamped length is shorter.
  const size_t total_frames = encoded.shape[2];
  for (int d = 0; d < dim; ++d)
    for (int t = 0; t < frames; ++t) rows[static_cast<size_t>(t) * dim + d] = encoded.values[d * total_frames + t];
  result.tokens = decode(rows, dim, frames, result.frames);
  result.text = tokens_.text(result.tokens);
  return result;
}

}  // namespace inference::onnx
