// The voice model behind a seam: the real one runs on ONNX Runtime, tests give a fake that
// records every run.
//
//   std::unique_ptr<sonatel::VoiceModel> model = sonatel::load_onnx_voice(path, sonatel::model_threads());
//   std::vector<float> samples = model->run_first({{"input", ids}, ...});
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inference/onnx/session.h"

namespace sonatel {

class VoiceModel {
 public:
  virtual ~VoiceModel() = default;
  // The names of the model's declared inputs.
  virtual std::vector<std::string> input_names() const = 0;
  // The first output, converted to floats and flattened. Throws what the runtime throws.
  virtual std::vector<float> run_first(const std::vector<inference::onnx::NamedTensor>& inputs) = 0;
};

// Makes the model of a voice from its file, with this many threads inside an operator.
using VoiceModelLoader = std::function<std::unique_ptr<VoiceModel>(const std::filesystem::path& model, int threads)>;

// On the processor, one thread between operators, the file read as this account's own plain file
// without waiting. Throws inference::ModelError for a file that is missing, damaged or lacks the
// inputs "input", "input_lengths" and "scales" (inference::ModelFileRefused for anything else at
// its name).
std::unique_ptr<VoiceModel> load_onnx_voice(const std::filesystem::path& model, int threads);

// Threads inside one operator: half the logical processors, at least 2 and at most 4 (2 when the
// count is unknown, given as nullopt or 0).
int model_threads(std::optional<unsigned> processors);
int model_threads();

}  // namespace sonatel
