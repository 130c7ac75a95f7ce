/*
 * Wraps ONNX Runtime sessions. The process-wide environment is created on the first load. Each
 * Session opens and size-checks its model file itself, hands that same file to the runtime, then
 * caches input and output names, types and shapes along with the custom metadata. run() checks the
 * caller's tensors against the cached inputs, wraps their buffers in runtime values, requests
 * every output in declared order and converts each to floats. Runtime exceptions become
 * ModelMissing or ModelError at load and RunError or Stopped at run time.
 */
#include "inference/onnx/session.h"

// The runtime's function table is taken by hand, so that a runtime library older than these
// headers gives an error instead of a crash.
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#include <onnxruntime_session_options_config_keys.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "inference/common/model_file.h"
#include "support/format.h"
#include "support/log.h"

namespace inference::onnx {
namespace {

// ONNX Runtime reads no model larger than its protocol buffers hold.
constexpr std::uint64_t MAX_MODEL_BYTES = std::uint64_t{2} << 30;

// ONNX Runtime's own messages go to our log rather than to standard error.
void log_from_runtime(void*, OrtLoggingLevel severity, const char* category, const char*,
                      const char*, const char* message) {
  // Messages below warning level are dropped. Both the category and the message may be null, so
  // each is replaced by an empty string.
  if (severity >= ORT_LOGGING_LEVEL_ERROR) {
    support::log::error("onnxruntime [%s]: %s", category ? category : "", message ? message : "");
  } else if (severity == ORT_LOGGING_LEVEL_WARNING) {
    support::log::warning("onnxruntime [%s]: %s", category ? category : "", message ? message : "");
  }
}

// One runtime environment for the whole process, made when the first model loads.
Ort::Env& environment() {
  // As a function-local static this is built once and thread-safely on the first call; if the
  // lambda throws, the next call tries again.
  static Ort::Env env = [] {
    // GetApi returns null when the loaded library cannot serve the API version these headers were
    // built for. InitApi must run before any other Ort call, which is why each load calls
    // environment() first.
    const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    if (!api) {
      throw ModelError(support::format("the ONNX Runtime library (version %s) is older than this program needs",
                                       OrtGetApiBase()->GetVersionString()));
    }
    Ort::InitApi(api);
    return Ort::Env(ORT_LOGGING_LEVEL_WARNING, "vorlang", log_from_runtime, nullptr);
  }();
  return env;
}

ElementType element_type(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return ElementType::Float;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return ElementType::Int64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return ElementType::Int32;
    default: return ElementType::Other;
  }
}

// A non-tensor input or output keeps ValueInfo's default type and shape. A tensor's shape may hold
// negative entries for dynamic dimensions.
ValueInfo value_info(std::string name, const Ort::TypeInfo& type) {
  ValueInfo info;
  info.name = std::move(name);
  if (type.GetONNXType() == ONNX_TYPE_TENSOR) {
    auto tensor = type.GetTensorTypeAndShapeInfo();
    info.type = element_type(tensor.GetElementType());
    info.shape = tensor.GetShape();
  }
  return info;
}

template <typename T>
void append_as_float(const Ort::Value& value, size_t count, std::vector<float>& out) {
  const T* data = value.GetTensorData<T>();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<float>(data[i]));
}

// Reads any numeric output as floats: bool gives 0 or 1, and int64 values above 2^24 may be
// rounded.
FloatTensor to_float(const Ort::Value& value, const std::string& name) {
  if (!value.IsTensor()) throw RunError(support::format("output %s is not a tensor", name));
  auto info = value.GetTensorTypeAndShapeInfo();
  FloatTensor out;
  out.shape = info.GetShape();
  size_t count = info.GetElementCount();
  switch (info.GetElementType()) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
      const float* data = value.GetTensorData<float>();
      out.values.assign(data, data + count);
      break;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: append_as_float<double>(value, count, out.values); break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: append_as_float<int64_t>(value, count, out.values); break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: append_as_float<int32_t>(value, count, out.values); break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: append_as_float<int16_t>(value, count, out.values); break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: append_as_float<int8_t>(value, count, out.values); break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: append_as_float<uint8_t>(value, count, out.values); break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: append_as_float<bool>(value, count, out.values); break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
      const Ort::Float16_t* data = value.GetTensorData<Ort::Float16_t>();
      out.values.reserve(count);
      for (size_t i = 0; i < count; ++i) out.values.push_back(data[i].ToFloat());
      break;
    }
    default:
      throw RunError(support::format("output %s has an element type that cannot be read as numbers", name));
  }
  return out;
}

// Why the runtime could not load a model, which it names as it opened it (`held`, the name of a
// descriptor, when not empty): said with the model's own path `shown`, once.
std::string load_failure(std::string reason, const std::filesystem::path& held, const std::string& shown) {
  // A reason of "Load model from H failed: ... H ..." with held H loses its prefix and becomes "
  // ... shown ...". Each search resumes after the inserted text, so a shown that contains H is
  // never rewritten again.
  const std::string name = held.string();
  if (name.empty()) return reason;
  if (const std::string opening = "Load model from " + name + " failed:"; reason.starts_with(opening)) {
    reason.erase(0, opening.size());
  }
  for (size_t at = reason.find(name); at != std::string::npos; at = reason.find(name, at + shown.size())) {
    reason.replace(at, name.size(), shown);
  }
  return reason;
}

template <typename T>
Ort::Value make_value(const Ort::MemoryInfo& memory, const std::vector<int64_t>& shape, const std::vector<T>& values) {
  // The runtime reads the caller's buffer in place; it is only read, never written.
  return Ort::Value::CreateTensor<T>(memory, const_cast<T*>(values.data()), values.size(), shape.data(), shape.size());
}

}  // namespace

// An empty shape counts 1 value, a scalar; any zero dimension counts 0.
size_t element_count(const std::vector<int64_t>& shape) {
  size_t count = 1;
  for (int64_t dim : shape) {
    if (dim < 0) throw RunError("a tensor shape has a negative dimension");
    count *= static_cast<size_t>(dim);
  }
  return count;
}

Tensor Tensor::floats(std::vector<int64_t> shape, std::vector<float> values) {
  return Tensor{std::move(shape), std::move(values)};
}
Tensor Tensor::int64s(std::vector<int64_t> shape, std::vector<int64_t> values) {
  return Tensor{std::move(shape), std::move(values)};
}
Tensor Tensor::int32s(std::vector<int64_t> shape, std::vector<int32_t> values) {
  return Tensor{std::move(shape), std::move(values)};
}

void SessionOptions::validate() const {
  require_option(intra_op_threads >= 1, "a session needs at least one thread inside an operator");
  require_option(inter_op_threads >= 1, "a session needs at least one thread for its operators");
}

struct Session::Impl {
  std::filesystem::path path;
  std::unique_ptr<Ort::Session> session;
  std::vector<ValueInfo> inputs;
  std::vector<ValueInfo> outputs;
  std::vector<std::pair<std::string, std::string>> metadata;
};

Session::Session(const std::filesystem::path& model, const SessionOptions& options,
                 const std::vector<std::string>& required_inputs)
    : impl_(std::make_unique<Impl>()) {
  // Checked before the file is touched, so a bad thread count fails without any I/O.
  options.validate();
  impl_->path = model;
  const std::string shown = model.string();
  // Opened and checked here, never by the runtime at the model's name, which would wait on a pipe.
  std::error_code error;
  support::FileHandle file = open_model_file(model, options.owner, error);
  // Only a missing file is ModelMissing; every other open failure falls through to the ModelError
  // below with the error's message.
  if (error == std::errc::no_such_file_or_directory)
    throw ModelMissing(support::format("model file %s is missing", shown));
  support::FileStatus status;
  // The status is read only when the open succeeded. A file over 2 GiB is reported as
  // file_too_large through the same "cannot be read" message.
  if (file && !(error = file.status(status)) && status.size > MAX_MODEL_BYTES)
    error = std::make_error_code(std::errc::file_too_large);
  if (!file || error) throw ModelError(support::format("model file %s cannot be read: %s", shown, error.message()));
  if (status.size == 0) throw ModelError(support::format("model file %s is empty", shown));
  // The runtime reads the checked file itself, never a copy of it beside what it builds from it:
  // by the name of the open descriptor, which leads to that file whatever is put at the model's
  // name since; or, where the system gives no such name, from the file mapped read-only.
  const std::filesystem::path held = file.reopen_name(error);
  support::MappedFile mapped;
  // Mapping is needed only when no descriptor name exists. mapped stays in scope until the
  // Ort::Session constructor below has returned.
  if (held.empty()) {
    mapped = support::MappedFile::map(file, error);
    if (error) throw ModelError(support::format("model file %s cannot be read: %s", shown, error.message()));
  }

  try {
    Ort::Env& env = environment();
    Ort::SessionOptions session_options;
    session_options.SetIntraOpNumThreads(options.intra_op_threads);
    session_options.SetInterOpNumThreads(options.inter_op_threads);
    // With spinning off, idle runtime threads sleep instead of busy-waiting, which matters for the
    // many small decoder and joiner runs.
    session_options.AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, "0");
    session_options.AddConfigEntry(kOrtSessionOptionsConfigAllowInterOpSpinning, "0");
    // Parallel execution is chosen only when there is more than one inter-op thread to use.
    session_options.SetExecutionMode(options.inter_op_threads > 1 ? ExecutionMode::ORT_PARALLEL
                                                                  : ExecutionMode::ORT_SEQUENTIAL);
    if (held.empty()) {
      impl_->session = std::make_unique<Ort::Session>(env, mapped.data(), mapped.size(), session_options);
    } else {
      impl_->session = std::make_unique<Ort::Session>(env, held.c_str(), session_options);
    }

    Ort::AllocatorWithDefaultOptions allocator;
    for (size_t i = 0; i < impl_->session->GetInputCount(); ++i) {
      impl_->inputs.push_back(value_info(impl_->session->GetInputNameAllocated(i, allocator).get(),
                                         impl_->session->GetInputTypeInfo(i)));
    }
    for (size_t i = 0; i < impl_->session->GetOutputCount(); ++i) {
      impl_->outputs.push_back(value_info(impl_->session->GetOutputNameAllocated(i, allocator).get(),
                                          impl_->session->GetOutputTypeInfo(i)));
    }
    Ort::ModelMetadata metadata = impl_->session->GetModelMetadata();
    for (auto& key : metadata.GetCustomMetadataMapKeysAllocated(allocator)) {
      auto value = metadata.LookupCustomMetadataMapAllocated(key.get(), allocator);
      // A key without a value is stored as an empty string. Keys keep the runtime's order, and
      // metadata() returns the first of any duplicates.
      impl_->metadata.emplace_back(key.get(), value ? value.get() : "");
    }
  } catch (const Ort::Exception& e) {
    // Any runtime failure while loading or reading the interface becomes a ModelError, with the
    // descriptor name replaced by the model's path.
    throw ModelError(support::format("model file %s cannot be loaded: %s", shown, load_failure(e.what(), held, shown)));
  }
  if (impl_->outputs.empty()) throw ModelError(support::format("model file %s has no outputs", shown));
  for (const auto& name : required_inputs) {
    // The error lists the inputs the model does have, or "none".
    if (!has_input(name)) {
      std::string present;
      for (const auto& input : impl_->inputs) present += (present.empty() ? "" : ", ") + input.name;
      throw ModelError(support::format("model file %s has no input \"%s\" (its inputs: %s)", shown, name,
                                       present.empty() ? "none" : present));
    }
  }
}

Session::~Session() = default;
// A moved-from Session has a null impl_, so only assignment or destruction may follow; every
// accessor dereferences impl_.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

const std::filesystem::path& Session::path() const { return impl_->path; }
const std::vector<ValueInfo>& Session::inputs() const { return impl_->inputs; }
const std::vector<ValueInfo>& Session::outputs() const { return impl_->outputs; }

std::vector<std::string> Session::input_names() const {
  std::vector<std::string> names;
  for (const auto& input : impl_->inputs) names.push_back(input.name);
  return names;
}

bool Session::has_input(const std::string& name) const {
  return std::any_of(impl_->inputs.begin(), impl_->inputs.end(),
                     [&](const ValueInfo& input) { return input.name == name; });
}

// A linear search over the cached pairs; it returns the first match for a repeated key.
std::optional<std::string> Session::metadata(const std::string& key) const {
  for (const auto& [k, v] : impl_->metadata) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<FloatTensor> Session::run(const std::vector<NamedTensor>& inputs, std::stop_token stop) const {
  const std::string shown = impl_->path.filename().string();
  // The names and value counts are checked before any runtime call, so a mismatch gives a RunError
  // naming the input. Inputs left out of the call are left for the runtime to reject.
  for (const auto& input : inputs) {
    if (!has_input(input.name)) throw RunError(support::format("model %s has no input \"%s\"", shown, input.name));
    size_t expected = element_count(input.tensor.shape);
    size_t given = std::visit([](const auto& values) { return values.size(); }, input.tensor.values);
    if (expected != given) {
      throw RunError(support::format("input \"%s\" of model %s holds %lld values for a shape of %lld", input.name,
                                     shown, static_cast<long long>(given), static_cast<long long>(expected)));
    }
  }
  try {
    // The CPU memory info only describes where the caller's buffers live; make_value wraps those
    // buffers in place.
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<const char*> input_names;
    std::vector<Ort::Value> input_values;
    for (const auto& input : inputs) {
      input_names.push_back(input.name.c_str());
      input_values.push_back(std::visit(
          [&](const auto& values) { return make_value(memory, input.tensor.shape, values); }, input.tensor.values));
    }
    std::vector<const char*> output_names;
    // Every output is requested in declared order, so results[i] pairs with impl_->outputs[i] when
    // they are converted below.
    for (const auto& output : impl_->outputs) output_names.push_back(output.name.c_str());
    Ort::RunOptions run_options;
    // Declared after the options: its end waits for a stop that is being asked on another thread.
    std::stop_callback terminate(stop, [&run_options] { run_options.SetTerminate(); });
    // A stop asked before Run starts is reported here, without running the model.
    if (stop.stop_requested()) throw inference::Stopped(support::format("run of model %s stopped", shown));
    auto results = impl_->session->Run(run_options, input_names.data(), input_values.data(), input_values.size(),
                                       output_names.data(), output_names.size());
    std::vector<FloatTensor> out;
    for (size_t i = 0; i < results.size(); ++i) out.push_back(to_float(results[i], impl_->outputs[i].name));
    return out;
  } catch (const Ort::Exception& e) {
    // A runtime failure while stop is requested is taken to be the termination and reported as
    // Stopped, not as a model error.
    if (stop.stop_requested()) throw inference::Stopped(support::format("run of model %s stopped", shown));
    throw RunError(support::format("model %s failed: %s", shown, e.what()));
  }
}

// Passes no stop token, so this run cannot be interrupted. Every output is computed and converted,
// and only the first is returned.
FloatTensor Session::run_first(const std::vector<NamedTensor>& inputs) const {
  auto outputs = run(inputs);
  return std::move(outputs.front());
}

}  // namespace inference::onnx
