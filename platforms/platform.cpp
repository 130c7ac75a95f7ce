#include "platforms/platform.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platforms/program_file.h"
#include "support/env.h"
#include "support/format.h"

namespace platforms {

std::filesystem::path data_dir(const std::filesystem::path& here) {
  const std::string value = support::env_value(DATA_DIR_VARIABLE).value_or("");
  if (!value.empty()) return std::filesystem::path(value);
  return here;
}

std::string shared_data_dir_refusal(const std::filesystem::path& folder, const std::string& named) {
#if defined(_WIN32)
  (void)folder;
  (void)named;
  return "";
#else
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return "";  // made at start, private
  const bool foreign = st.st_uid != ::geteuid();
  if (!foreign && (st.st_mode & 022) == 0) return "";
  const std::string why = foreign ? "it belongs to another account"
                                  : support::format("other accounts can write in it (mode %04o)",
                                                    static_cast<unsigned>(st.st_mode & 07777));
  const std::string said = named.empty()
                               ? "the data folder is the program's folder " + folder.string()
                               : std::string(DATA_DIR_VARIABLE) + " is \"" + named + "\"";
  const std::string fix = foreign ? "set " + std::string(DATA_DIR_VARIABLE) + " to a folder of your own"
                                  : "take their access away (chmod go-w " + folder.string() + ") or set " +
                                        DATA_DIR_VARIABLE + " to a folder of your own";
  return said + ", which is not yours alone (" + why +
         "), so files others put there would pass for your settings, keys and phone pairing: " + fix + ".";
#endif
}

std::string data_dir_refusal(const std::string& value, const std::string& home) {
  if (value.empty()) {
    try {
      return shared_data_dir_refusal(program_folder(), "");
    } catch (const std::exception&) {
      return "";  // no folder of its own: nothing there to trust or refuse
    }
  }
  if (value[0] != '~') return shared_data_dir_refusal(value, value);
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
