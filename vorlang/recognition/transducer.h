// An offline transducer recogniser behind the narrow interface the Parakeet recogniser needs:
// 16 kHz float audio in, raw text out. open_nemo_transducer gives the real one.
//
//   auto rec = open_nemo_transducer(files_in(folder), 4);
//   std::string text = rec->recognize(samples);
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "support/file_handle.h"

namespace vorlang::recognition {

struct TransducerFiles {
  std::filesystem::path encoder, decoder, joiner, tokens;
  support::Owner owner = support::Owner::this_account;  // whose plain files they may be
};

// The four files of the Parakeet model folder, as this account's own.
TransducerFiles parakeet_files(const std::filesystem::path& folder);

class Transducer {
 public:
  virtual ~Transducer() = default;
  // `samples`: 16 kHz mono in -1..1; the text as the model gives it. Each call stands alone.
  virtual std::string recognize(std::span<const float> samples) const = 0;
  // The same, given up (none) once `stop` is asked; one that cannot give up early runs to its end.
  virtual std::optional<std::string> recognize_unless_stopped(std::span<const float> samples,
                                                              std::stop_token stop) const {
    if (stop.stop_requested()) return std::nullopt;
    return recognize(samples);
  }
};

using TransducerLoader = std::function<std::unique_ptr<Transducer>(const TransducerFiles&, int threads)>;

// The NeMo transducer of the ONNX runtime layer, its files read without waiting. Throws its
// loading error; one that names a file which cannot be used (damaged, a pipe, ...) also says what
// to do.
std::unique_ptr<Transducer> open_nemo_transducer(const TransducerFiles& files, int threads);

}  // namespace vorlang::recognition
