#include "platforms/platform.h"

#include "support/env.h"

namespace platforms {

std::filesystem::path data_dir(const std::filesystem::path& here) {
  const std::string value = support::env_value(DATA_DIR_VARIABLE).value_or("");
  if (!value.empty()) return std::filesystem::path(value);
  return here;
}

std::string data_dir_refusal(const std::string& value, const std::string& home) {
  if (value.empty() || value[0] != '~') return "";
  const std::string first = value.substr(0, value.find_first_of("/\\"));
  const std::string said = std::string(DATA_DIR_VARIABLE) + " is \"" + value +
                           "\": a \"~\" there is not your home folder (no shell expanded it), and the data would go to "
                           "a folder named \"" +
                           first + "\" in the current folder. ";
  if (first != "~" || home.empty()) return said + "Write the whole path instead.";
  const std::string rest = value.size() > 2 ? value.substr(2) : "";
  const std::filesystem::path meant = rest.empty() ? std::filesystem::path(home) : std::filesystem::path(home) / rest;
  return said + "Write the whole path instead, such as " + meant.string() + ".";
}

std::string own_data_dir_refusal() {
  return data_dir_refusal(support::env_value(DATA_DIR_VARIABLE).value_or(""), support::env_value("HOME").value_or(""));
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
