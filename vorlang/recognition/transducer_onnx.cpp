// The NeMo transducer of the ONNX runtime layer behind Transducer.
#include "inference/common/errors.h"
#include "inference/onnx/nemo_transducer.h"
#include "vorlang/config/helpers.h"
#include "vorlang/config/sherpa_runtime.h"
#include "vorlang/recognition/transducer.h"

namespace vorlang::recognition {
namespace {

// Adapts the runtime's NeMo transducer: the four file paths are copied into its own files struct,
// and threads and owner are passed as given.
class NemoTransducer final : public Transducer {
 public:
  // The model loads here, so runtime loading errors surface from make_unique in
  // open_nemo_transducer.
  NemoTransducer(const TransducerFiles& f, int threads)
      : model_(inference::onnx::TransducerFiles{f.encoder, f.decoder, f.joiner, f.tokens}, threads, f.owner) {}
  std::string recognize(std::span<const float> samples) const override { return model_.recognize(samples).text; }
  std::optional<std::string> recognize_unless_stopped(std::span<const float> samples,
                                                      std::stop_token stop) const override {
    try {
      // The stop token goes to the runtime, which ends an early stop with inference::Stopped; that
      // becomes none, and any other error propagates.
      return model_.recognize(samples, stop).text;
    } catch (const inference::Stopped&) {
      return std::nullopt;
    }
  }

 private:
  inference::onnx::NemoTransducer model_;
};

}  // namespace

// The owner stays at the default of this_account.
TransducerFiles parakeet_files(const std::filesystem::path& folder) {
  return {folder / "encoder.int8.onnx", folder / "decoder.int8.onnx", folder / "joiner.int8.onnx",
          folder / "tokens.txt"};
}

std::unique_ptr<Transducer> open_nemo_transducer(const TransducerFiles& files, int threads) {
  // Called before any model is built.
  load_sherpa();
  try {
    return std::make_unique<NemoTransducer>(files, threads);
  } catch (const inference::onnx::ModelMissing& e) {
    // The first matching handler wins: a missing model gets only the setup step, while other model
    // errors also say to remove the named file. All other exceptions propagate unchanged.
    throw std::runtime_error(std::string(e.what()) + ": " + setup_step("--parakeet"));
  } catch (const inference::ModelError& e) {
    // Each of the runtime's model errors names the file it is about.
    throw std::runtime_error(std::string(e.what()) + ": remove it and " + setup_step("--parakeet"));
  }
}

}  // namespace vorlang::recognition
