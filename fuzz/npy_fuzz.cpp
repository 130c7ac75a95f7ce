// One .npy array parsed from memory, then read as floats.
#include <vector>

#include "inference/marian/npz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto array = inference::marian::parse_npy(std::vector<uint8_t>(data, data + size), "fuzz.npz", "w");
    array.as_floats();
  } catch (const inference::marian::NpzError&) {
  }
  return 0;
}
