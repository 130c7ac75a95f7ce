// A call transcript: the header reader, and the spoken entries as the entry pattern finds them.
#include "fuzz/fuzz_input.h"
#include "fuzz/spoken_entries.h"
#include "vorlang/recordings/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorlang::recorded_inputs(fuzz::write_input(data, size, "call.txt"));
  fuzz::spoken_entries(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
