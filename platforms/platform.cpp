#include "platforms/platform.h"

#include "support/env.h"

namespace platforms {

std::filesystem::path data_dir(const std::filesystem::path& here) {
  const std::string value = support::env_value(DATA_DIR_VARIABLE).value_or("");
  if (!value.empty()) return std::filesystem::path(value);
  return here;
}

int audio_api_default(DefaultDevices& sd) {
  for (const char* kind : {"input", "output"}) {
    try {
      if (auto api = sd.default_host_api(kind)) return *api;
    } catch (...) {
      // The next kind, or the fallback, answers instead.
    }
  }
  return 0;
}

}  // namespace platforms
