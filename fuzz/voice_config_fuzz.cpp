// The neural voice's outside files: the voice configuration beside the model, and the voice part
// of "mirror.json".
#include "fuzz/fuzz_input.h"
#include "sonatel/fetch.h"
#include "sonatel/voice_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    sonatel::parse_voice_config(text);
  } catch (const sonatel::VoiceConfigError&) {
  }
  if (auto mirror = sonatel::read_mirror(fuzz::write_input(data, size, "mirror.json"), "uk")) {
    if (mirror->base.is_string() && mirror->files.is_object()) {
      for (const auto& [name, asset] : mirror->files.items()) {
        if (asset.is_string()) sonatel::log_host(mirror->base.get<std::string>() + asset.get<std::string>());
      }
    }
  }
  return 0;
}
