// The translator of one translation pair folder, called the way CTranslate2's Translator is:
// translate_batch over SentencePiece token sequences, beam search, best hypothesis first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "inference/common/device.h"
#include "inference/marian/errors.h"
#include "support/file_handle.h"

namespace inference::marian {

struct TranslationOptions {
  size_t beam_size = 2;               // 1 is greedy search
  float length_penalty = 1;           // final score = sum of log-probabilities / length ** length_penalty
  size_t max_decoding_length = 256;   // decoded tokens per sentence, end token not counted
  size_t min_decoding_length = 1;     // the end token is not allowed before this many tokens
  size_t max_input_length = 1024;     // longer inputs are cut (0: no limit)
  size_t num_hypotheses = 1;
  bool return_scores = false;

  // Throws inference::InvalidOptions for values no search can honour: a beam or a decoding length
  // of 0, no hypothesis or more hypotheses than beams, a minimum length above the maximum.
  void validate() const;
};

struct TranslationResult {
  std::vector<std::vector<std::string>> hypotheses;  // best first, without the end token
  std::vector<float> scores;                         // when asked for, same order
};

// What the translation subsystem calls. Implementations allow concurrent calls.
class Translator {
 public:
  virtual ~Translator() = default;
  virtual std::vector<TranslationResult> translate_batch(const std::vector<std::vector<std::string>>& source,
                                                         const TranslationOptions& options = {}) = 0;
};

struct TranslatorConfig {
  inference::Device device = inference::Device::cpu;
  int device_index = 0;
  std::string compute_type = "int8";  // the processor always runs the stored 8-bit weights
  size_t intra_threads = 4;           // threads within one translate_batch call
  // Whose plain files the pair folder's may be: the program's own account for its data folder.
  support::Owner owner = support::Owner::any_account;
};

// True when this build can place a translator on a graphics card.
bool cuda_available();

// Loads the pair folder (model.bin and its vocabulary files). Throws TranslatorError when the folder
// cannot be loaded, or when a card is asked for and this build has none; ModelFileRefused when one
// of its names holds something other than a plain file of `config.owner`'s (a pipe, a socket, ...).
std::shared_ptr<Translator> load_translator(const std::filesystem::path& folder, const TranslatorConfig& config = {});

}  // namespace inference::marian
