// The WAV readers: the recordings' reader (header, then the samples at 16 kHz) and the reader of
// the speech command's output.
#include "fuzz/fuzz_input.h"
#include "platforms/wav_reader.h"
#include "vorlang/audio/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzz::write_input(data, size, "input.wav");
  try {
    vorlang::read_wav_header(file);
    vorlang::decode_file(file, 16000);
  } catch (const vorlang::WavFormatError&) {
  } catch (const vorlang::DecodeError&) {
  }
  try {
    platforms::read_wav16(file);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
