// What the Whisper recogniser needs of a Whisper runtime, behind a narrow interface: the model
// store (a model's local file by size name, from the cache or downloaded first), loading on a
// card or on the processor, and one decode of a phrase. ggml_whisper_runtime() is the real one.
//
//   auto runtime = ggml_whisper_runtime();
//   auto file = whisper_path(*runtime, "base");
//   auto model = runtime->load(file, {.card = std::nullopt, .threads = 4});
//   WhisperDecoded d = model->decode(pcm, {.language = "es", .beam_size = 1});
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "support/file_handle.h"

namespace vorlang::recognition {

struct WhisperSegment {
  std::string text;
  double no_speech_prob = 0.0;  // 0 to 1
  double avg_logprob = 0.0;     // 0 or below
};

struct WhisperRunInfo {
  std::string language;                                        // detected (or given)
  double language_probability = 1.0;                           // of that language
  std::vector<std::pair<std::string, double>> language_probs;  // may be empty
};

struct WhisperDecoded {
  std::vector<WhisperSegment> segments;
  WhisperRunInfo info;
};

// One decode: no voice-activity filter, no conditioning on earlier text, no timestamps.
struct WhisperDecode {
  std::optional<std::string> language;  // none: detect it
  int beam_size = 1;
  std::optional<float> temperature;  // none: the runtime's own schedule
  // Encode only the frames a short phrase needs rather than the whole 30 s window (faster on a
  // processor; the model was trained on whole windows).
  bool fit_audio_context = false;
  // Once asked, the decode gives up, throwing inference::Stopped (inference/common/errors.h).
  std::stop_token stop;
  bool operator==(const WhisperDecode&) const = default;
};

// Where a model runs: a card (half precision) or the processor (8-bit, `threads` threads).
struct WhisperPlacement {
  std::optional<int> card;
  int threads = 2;
};

// A card was asked for and cannot be used; the model can be loaded on the processor instead.
class CardUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WhisperModel {
 public:
  virtual ~WhisperModel() = default;
  // `pcm`: 16 kHz mono in -1..1. Every segment, drained.
  virtual WhisperDecoded decode(std::span<const float> pcm, const WhisperDecode& options) const = 0;
};

class WhisperRuntime {
 public:
  virtual ~WhisperRuntime() = default;
  // The model's local file without network access; throws when it is not there.
  virtual std::filesystem::path cached(const std::string& name) const = 0;
  // The model's local file, downloaded first when needed; throws when that fails.
  virtual std::filesystem::path fetch(const std::string& name) const = 0;
  // Throws CardUnavailable when a card was asked for and cannot be used.
  virtual std::unique_ptr<WhisperModel> load(const std::filesystem::path& file,
                                             const WhisperPlacement& where) const = 0;
};

// whisper.cpp with the model hub's cache folder (from the environment); downloads trust only the
// certificate bundle beside the program (the loaded module's ca_bundle()).
std::shared_ptr<const WhisperRuntime> ggml_whisper_runtime();
// The same with a given cache folder, a cap on the text tokens of one decode (0: the model's own
// limit; benchmarks on random weights, which never stop by themselves), the bundle that
// downloads trust (none given: nothing is downloaded) and whose plain file a loaded model may be
// (the program's own account; tests that load a model they did not make name any account).
std::shared_ptr<const WhisperRuntime> ggml_whisper_runtime(const std::filesystem::path& cache_dir, int max_tokens = 0,
                                                           const std::filesystem::path& bundle = {},
                                                           support::Owner owner = support::Owner::this_account);

// True when the model is in the cache; any error reads as false.
bool whisper_cached(const WhisperRuntime& runtime, const std::string& name);
// The cached file, else (logging "downloading Whisper %s (first time only)") a fresh download.
std::filesystem::path whisper_path(const WhisperRuntime& runtime, const std::string& name);

}  // namespace vorlang::recognition
