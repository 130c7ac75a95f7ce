// The errors of the Marian runtime and converter, on the shared kinds of inference/common: a pair
// folder or archive that cannot be used is a ModelError, a translation that fails is a RunError,
// and options no run can honour are InvalidOptions (TranslationOptions::validate).
//
//   try {
//     auto translator = load_translator(folder);
//   } catch (const inference::marian::TranslatorError& e) { ... }  // or inference::ModelError
#pragma once

#include "inference/common/errors.h"

namespace inference::marian {

// A pair folder that cannot be loaded (missing, damaged, not matching its own header), or a device
// this build cannot place a translator on.
class TranslatorError : public inference::ModelError {
 public:
  using ModelError::ModelError;
};

// A translation on a loaded model that failed (out of memory for the graph, a failed computation).
class TranslationFailed : public inference::RunError {
 public:
  using RunError::RunError;
};

// An OPUS-MT archive that cannot be converted.
class ConvertError : public inference::ModelError {
 public:
  using ModelError::ModelError;
};

// A .npz or .npy file of an archive that cannot be read; the message names the file and the array.
class NpzError : public ConvertError {
 public:
  using ConvertError::ConvertError;
};

}  // namespace inference::marian
