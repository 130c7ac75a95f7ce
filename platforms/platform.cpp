#include "platforms/platform.h"

#include <cstdlib>

namespace platforms {

std::filesystem::path data_dir(const std::filesystem::path& here) {
  const char* value = std::getenv(DATA_DIR_VARIABLE);
  if (value && *value) return std::filesystem::path(value);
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
