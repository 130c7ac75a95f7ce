// A small layer over ONNX Runtime sessions on the processor: a model file is checked before use
// (it exists, loads and has the inputs the caller needs), inputs are given by name, and outputs
// come back as 32-bit floats whatever their element type. Every failure is an exception of the
// runtime kinds that every model library shares (inference/common/errors.h).
//
//   Session session(path, {.intra_op_threads = 2}, {"audio_signal", "length"});
//   FloatTensor out = session.run_first({{"audio_signal", Tensor::floats({1, 80, n}, features)}, ...});
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "inference/common/errors.h"
#include "support/file_handle.h"

namespace inference::onnx {

// Any failure of this layer: the shared base of every runtime's errors.
using Error = inference::Error;

// A model file that cannot be used: missing, empty, not a model, or not the model the caller expects.
class ModelError : public inference::ModelError {
 public:
  using inference::ModelError::ModelError;
};

// The model file is not there at all.
class ModelMissing : public ModelError {
 public:
  using ModelError::ModelError;
};

// A model run that failed (wrong input types or shapes, an operator error).
class RunError : public inference::RunError {
 public:
  using inference::RunError::RunError;
};

// An input tensor: its shape and its values in row-major order.
struct Tensor {
  std::vector<int64_t> shape;
  std::variant<std::vector<float>, std::vector<int64_t>, std::vector<int32_t>> values;

  static Tensor floats(std::vector<int64_t> shape, std::vector<float> values);
  static Tensor int64s(std::vector<int64_t> shape, std::vector<int64_t> values);
  static Tensor int32s(std::vector<int64_t> shape, std::vector<int32_t> values);
};

// An output converted to 32-bit floats.
struct FloatTensor {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

struct NamedTensor {
  std::string name;
  Tensor tensor;
};

enum class ElementType { Float, Int64, Int32, Other };

// What a model declares for one input or output; -1 marks a dimension known only at run time.
struct ValueInfo {
  std::string name;
  ElementType type = ElementType::Other;
  std::vector<int64_t> shape;
};

// The runtime's thread pools never spin while they wait for work: on a busy machine a spinning
// pool takes processors from the other models running at the same time.
struct SessionOptions {
  int intra_op_threads = 1;  // threads inside one operator
  int inter_op_threads = 1;  // operators run at the same time
  // Whose plain file the model may be: the programs name their own account for the data folder.
  support::Owner owner = support::Owner::any_account;

  // Throws inference::InvalidOptions naming the first impossible field.
  void validate() const;
};

class Session {
 public:
  // Loads `model` on the processor: the file is opened and checked without waiting, and the
  // runtime reads that very file, with no copy of it held beside. Throws InvalidOptions for options
  // that validate() refuses, ModelMissing when the file is not there, ModelFileRefused when
  // something other than a plain file of `options.owner`'s stands at its name (a pipe, a socket,
  // ...), ModelError when it is empty, cannot be loaded, or lacks one of `required_inputs`.
  Session(const std::filesystem::path& model, const SessionOptions& options,
          const std::vector<std::string>& required_inputs = {});
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  const std::filesystem::path& path() const;
  const std::vector<ValueInfo>& inputs() const;
  const std::vector<ValueInfo>& outputs() const;
  std::vector<std::string> input_names() const;
  bool has_input(const std::string& name) const;

  // A value of the model's custom metadata, none when the model has no such key.
  std::optional<std::string> metadata(const std::string& key) const;

  // Runs the model and returns every output, in the model's order, as floats. Safe to call from
  // several threads at once. Throws RunError; inference::Stopped when `stop` was asked before or
  // during the run (the runtime checks between operators).
  std::vector<FloatTensor> run(const std::vector<NamedTensor>& inputs, std::stop_token stop = {}) const;
  // The first output alone.
  FloatTensor run_first(const std::vector<NamedTensor>& inputs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The number of values a shape holds (1 for a scalar); throws RunError for a negative dimension.
size_t element_count(const std::vector<int64_t>& shape);

}  // namespace inference::onnx
