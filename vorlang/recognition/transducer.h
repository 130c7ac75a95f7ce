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

namespace vorlang::recognition {

struct TransducerFiles {
  std::filesystem::path encoder, decoder, joiner, tokens;
};

// The four files of the Parakeet model folder.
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

// The NeMo transducer of the ONNX runtime layer. Throws its loading error.
std::unique_ptr<Transducer> open_nemo_transducer(const TransducerFiles& files, int threads);

}  // namespace vorlang::recognition
