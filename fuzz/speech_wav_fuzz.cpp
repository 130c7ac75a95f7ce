// The reader of the speech command's 16-bit WAV output.
#include <stdexcept>

#include "fuzz/fuzz_input.h"
#include "platforms/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    platforms::read_wav16(fuzz::write_input(data, size, "speech.wav"));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
