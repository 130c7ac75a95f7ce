// A call transcript, read as the recordings list reads it (opening lines, spoken entries, trailer,
// input labels), as the header reader of a replay reads it, and whole through the entry pattern.
#include "fuzz/fuzz_input.h"
#include "support/regex.h"
#include "vorlang/config/values.h"
#include "vorlang/recordings/listing.h"
#include "vorlang/recordings/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto folder = fuzz::scratch_dir() / "recordings";
  static const support::Regex said(vorlang::SAID_RE, support::Regex::MULTILINE);
  std::filesystem::create_directories(folder);
  const auto file = folder / "call-2026-01-02_10-00-00.txt";
  std::filesystem::rename(fuzz::write_input(data, size, "call.txt"), file);
  vorlang::to_json(vorlang::list_recordings(folder));
  vorlang::recorded_inputs(file);
  said.find_all_group1(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
