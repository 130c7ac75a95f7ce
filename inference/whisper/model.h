// The Whisper front end: a loaded model (an opaque whisper.cpp context) that transcribes 16 kHz
// mono audio into segments, with the language detection that chose the decoding language.
//
//   auto model = Model::load(path, {.device = inference::Device::cpu, .threads = 4});
//   Transcription t = model->transcribe(samples, {.language = std::nullopt, .beam_size = 1});
//
// Every decode works on the given audio alone: no voice-activity filter, no conditioning on
// earlier text, no timestamps. Audio longer than 30 s is decoded whole, window after window.
// Every segment decoded comes back: judging which ones are silence is the caller's rule.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "inference/common/device.h"
#include "support/file_handle.h"

namespace inference::whisper {

inline constexpr int SAMPLE_RATE = 16000;

// Without a given temperature, a 30 s window is decoded at these temperatures in turn until a
// decode does not look like a failure: at most this many passes, whatever the window holds.
inline constexpr float FALLBACK_TEMPERATURES[] = {0.0f, 0.4f, 0.8f};
inline constexpr int MAX_DECODE_PASSES = int(std::size(FALLBACK_TEMPERATURES));

struct LoadOptions {
  Device device = Device::cpu;
  int device_index = 0;  // the card, with Device::cuda
  int threads = 2;       // processor threads of every decode
  // Whose plain file the model may be: the programs name their own account for the model cache.
  support::Owner owner = support::Owner::any_account;

  // Throws inference::InvalidOptions naming the first impossible field.
  void validate() const;
};

struct TranscribeOptions {
  // A code such as "es"; none: detect it. An English-only model decodes in English whatever
  // language is given.
  std::optional<std::string> language;
  int beam_size = 1;  // 1: greedy decoding
  // none: start at 0 and retry at higher temperatures when a decode looks like a failure;
  // a value (0 to 1): decode at that temperature only.
  std::optional<float> temperature;
  int max_tokens = 0;  // cap on decoded text tokens per 30 s window; 0: the model's own limit
  // Encode only the frames the audio needs (fitted_audio_frames) instead of the whole 30 s
  // window: several times faster for a short phrase. The model was trained on whole windows, so
  // this may cost accuracy on real speech; off, every window is encoded whole.
  bool fit_audio_context = false;
  // Once asked, the run gives up (inference::Stopped) at the next step of the encoder or decoder.
  std::stop_token stop;

  // Throws inference::InvalidOptions naming the first impossible field.
  void validate() const;
};

// The encoder frames (20 ms each) that a fitted audio context gives `samples` of audio: the audio
// and FIT_MARGIN_FRAMES more of the window's silent padding, rounded up to FIT_STEP_FRAMES; 0
// (the whole window) when that exceeds FIT_MAX_FRAMES. Multiples of 256 frames are also what
// whisper.cpp's flash attention reads of the encoded audio, so nothing unwritten is attended to.
inline constexpr int FIT_MARGIN_FRAMES = 50;  // one second
inline constexpr int FIT_STEP_FRAMES = 256;   // 5.12 s
inline constexpr int FIT_MAX_FRAMES = 1024;   // 20.48 s; longer audio gains too little
int fitted_audio_frames(size_t samples);

struct Segment {
  std::string text;
  float no_speech_prob = 0.0f;  // 0 to 1
  float avg_logprob = 0.0f;     // mean log-probability of the segment's tokens and its end, 0 or below
};

struct LanguageProbability {
  std::string language;
  float probability = 0.0f;
};

struct RunInfo {
  std::string language;              // the language decoded in
  float language_probability = 1.0f;  // 1 when the language was given
  // Every language the model knows, most probable first; empty when the language was given.
  std::vector<LanguageProbability> all_language_probs;
  int decode_passes = 0;      // decodes of the text, retries at higher temperatures included
  int64_t decoder_steps = 0;  // tokens scored, over every pass and every beam
};

struct Transcription {
  std::vector<Segment> segments;
  RunInfo info;
};

class Model {
 public:
  // Reads `file` as a plain file of `options.owner`'s, opened without waiting, checked and loaded
  // from the one descriptor. Throws ModelError for a missing, truncated or foreign file, and for
  // whatever else stands at its name (a pipe, a socket, ...), GpuUnavailable when a card was
  // asked for and cannot be used.
  static std::unique_ptr<Model> load(const std::filesystem::path& file, const LoadOptions& options);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Thread-safe; decodes of one model run one after another. Throws InvalidOptions for options
  // that validate() refuses, TranscribeError when a decode fails.
  Transcription transcribe(std::span<const float> audio, const TranscribeOptions& options) const;

  bool multilingual() const;
  int threads() const;
  bool on_gpu() const;

 private:
  struct Context;
  explicit Model(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
};

// Loads a size name ("base", "large-v3-turbo", ...) from the hub cache folder without touching
// the network. Throws NotCached when it is not there, UnknownModel for an unknown name.
std::unique_ptr<Model> load_cached_model(const std::string& size_name, const std::filesystem::path& cache_dir,
                                         const LoadOptions& options);

}  // namespace inference::whisper
