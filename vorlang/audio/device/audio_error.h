// The error every audio operation raises: a device, stream or source that cannot be used.
//
//   try { backend.open_input(...); } catch (const AudioError& error) { show(error.what()); }
#pragma once

#include <stdexcept>

namespace vorlang {

// Its message is shown to the user as the input's (or the output's) problem.
class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vorlang
