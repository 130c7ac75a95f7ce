// The recordings' WAV reader: the header, then the samples at 16 kHz.
#include "fuzz/fuzz_input.h"
#include "vorlang/audio/dsp/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzz::write_input(data, size, "input.wav");
  try {
    vorlang::read_wav_header(file);
    vorlang::decode_file(file, 16000);
  } catch (const vorlang::WavFormatError&) {
  } catch (const vorlang::DecodeError&) {
  }
  return 0;
}
