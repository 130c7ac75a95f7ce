// The structural check of a ggml Whisper model file.
#include "fuzz/fuzz_input.h"
#include "inference/whisper/errors.h"
#include "inference/whisper/model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    inference::whisper::check_model_file(fuzz::write_input(data, size, "ggml-model.bin"));
  } catch (const inference::whisper::ModelError&) {
  }
  return 0;
}
