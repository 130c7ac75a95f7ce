// What the local translator needs below it: a model runtime that loads a translation pair's folder
// and translates batches of SentencePiece pieces, a tokenizer per side, and an installer of missing
// pairs. Tests give fakes; start-up gives the Marian runtime and the model setup module.
//
//   std::shared_ptr<PairModel> model = runtime.load_model(folder, std::nullopt, 4);
//   auto source = runtime.load_tokenizer(folder / "source.spm");
//   auto best = model->translate_batch({source->encode("Hola.")});
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlang {

using TokenBatch = std::vector<std::vector<std::string>>;

// One loaded translation model. Concurrent calls are allowed.
class PairModel {
 public:
  virtual ~PairModel() = default;
  // The best hypothesis of each sentence (beam 4, at most 256 decoded tokens), in batch order.
  // A run that fails throws std::runtime_error.
  virtual TokenBatch translate_batch(const TokenBatch& batch) = 0;
};

// One side's SentencePiece model. Concurrent calls are allowed.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual std::vector<std::string> encode(const std::string& text) const = 0;  // pieces as texts
  virtual std::string decode(const std::vector<std::string>& pieces) const = 0;
};

// A name in a pair's folder holds something other than this account's own plain file (a pipe, a
// socket, a link, another account's file); it was never waited on. The message names it: "<path>
// is a pipe, not a model file".
class PairFileRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads read every file as this account's own plain file, opened without waiting, and throw
// PairFileRefused for a name that holds anything else.
class PairRuntime {
 public:
  virtual ~PairRuntime() = default;
  // `card` none: on the processor (8-bit, `cpu_threads` threads within a batch); else on that card
  // in half precision. A card that cannot be used throws std::runtime_error.
  virtual std::shared_ptr<PairModel> load_model(const std::filesystem::path& folder, std::optional<int> card,
                                                int cpu_threads) = 0;
  virtual std::shared_ptr<Tokenizer> load_tokenizer(const std::filesystem::path& spm) = 0;
};

// Installs a translation pair ("es-fr") into its folder; returns when it is there. Throws what the
// download or conversion throws (std::out_of_range for a pair no catalogue knows).
class PairInstaller {
 public:
  virtual ~PairInstaller() = default;
  virtual void install(const std::string& pair) = 0;
};

// The Marian runtime with SentencePiece tokenizers. `max_decoding_length` is 256 in the program;
// benchmarks lower it to time sentences of a fixed length on models that never end on their own.
std::shared_ptr<PairRuntime> marian_runtime(size_t max_decoding_length = 256);

}  // namespace vorlang
