// A whole .npz archive read from disk.
#include "fuzz/fuzz_input.h"
#include "inference/marian/npz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    inference::marian::read_npz(fuzz::write_input(data, size, "input.npz"));
  } catch (const inference::marian::NpzError&) {
  }
  return 0;
}
