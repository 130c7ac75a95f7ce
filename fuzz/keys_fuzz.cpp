// The key file ".env", read with an empty environment.
#include "fuzz/fuzz_input.h"
#include "vorlang/config/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vorlang::EnvReader no_environment = [](const std::string&) { return std::optional<std::string>(); };
  try {
    vorlang::load_env(fuzz::write_input(data, size, ".env"), no_environment);
  } catch (const vorlang::KeyFileError&) {
  }
  return 0;
}
