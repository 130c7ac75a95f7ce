// Errors of the Whisper front end and its model-hub client. Their messages are shown to users.
// The front end's errors are the shared runtime kinds (inference/common/errors.h), so one catch
// of inference::ModelError or inference::RunError covers every runtime.
#pragma once

#include <stdexcept>
#include <string>

#include "inference/common/errors.h"

namespace inference::whisper {

// A model file that is missing, truncated, not a Whisper model or refused by whisper.cpp.
class ModelError : public inference::ModelError {
 public:
  using inference::ModelError::ModelError;
};

// A graphics card was asked for but this build or machine cannot use it; the caller may load
// the model on the processor instead.
class GpuUnavailable : public inference::GpuUnavailable {
 public:
  using inference::GpuUnavailable::GpuUnavailable;
};

// A decode that whisper.cpp could not run.
class TranscribeError : public inference::RunError {
 public:
  using inference::RunError::RunError;
};

// A size name that names no Whisper model.
class UnknownModel : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The model is not in the cache folder (local look-up only).
class NotCached : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A download from the model hub failed; `status` is the HTTP status, 0 when there was none.
class HubError : public std::runtime_error {
 public:
  HubError(const std::string& message, int status) : std::runtime_error(message), status(status) {}
  int status;
};

}  // namespace inference::whisper
