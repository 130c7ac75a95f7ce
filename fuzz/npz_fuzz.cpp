// A whole .npz archive read from disk, and one array's shape read from its header alone.
#include "fuzz/fuzz_input.h"
#include "inference/marian/npz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzz::write_input(data, size, "input.npz");
  try {
    inference::marian::read_npz(file);
  } catch (const inference::marian::NpzError&) {
  }
  try {
    inference::marian::read_npz_shape(file, "w");
  } catch (const inference::marian::NpzError&) {
  }
  return 0;
}
