// A call transcript: the header reader, and the spoken entries as the entry pattern finds them.
#include "fuzz/fuzz_input.h"
#include "support/regex.h"
#include "vorlang/config/values.h"
#include "vorlang/recordings/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorlang::recorded_inputs(fuzz::write_input(data, size, "call.txt"));
  static const support::Regex said(vorlang::SAID_RE, support::Regex::MULTILINE);
  said.find_all_group1(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
