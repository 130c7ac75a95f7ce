// The settings file: loaded over the defaults (never throws), cleaned, and written out as a save
// would write it.
#include "fuzz/fuzz_input.h"
#include "support/json.h"
#include "vorlang/config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto loaded = vorlang::load_settings(fuzz::write_input(data, size, "settings.json"));
  support::dump_json_indented(vorlang::clean_settings(loaded));
  return 0;
}
