// Small helpers shared by every subsystem: model paths, language names, download labels and
// the time format of transcripts and pages.
#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platforms/platform.h"

namespace vorlang {

// Seconds as "HH:MM:SS": truncated to whole seconds, floored arithmetic, hours not wrapped,
// exact for every value (not-a-number reads as 0, an infinity as the largest finite value).
std::string hms(double seconds);
std::string hms_whole(int64_t seconds);
std::string hms_whole(uint64_t seconds);
template <typename Integer>
  requires std::is_integral_v<Integer>
std::string hms(Integer seconds) {
  if constexpr (std::is_signed_v<Integer>) {
    return hms_whole(static_cast<int64_t>(seconds));
  } else {
    return hms_whole(static_cast<uint64_t>(seconds));
  }
}

// The English name of a language code, or the code itself when it is not in the table.
std::string lang_name(const std::string& code);

// The words the page shows for a model download, from its file name.
std::string download_label(const std::string& filename);

// Thrown by `model` for a name that would leave the models folders.
struct BadModelName : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// A model file or folder: in the user models folder when there, else beside the program when
// there, else the user models folder's place for it. `name` is a relative path inside the
// models folder; absolute names and ".." are refused.
std::filesystem::path model(const std::string& name);
std::filesystem::path model(const std::string& name, const std::filesystem::path& user_models,
                            const std::filesystem::path& models);

// The step that installs the models, as a remedy says it: "run SETUP.cmd (fetchery)" on Windows,
// "run fetchery" elsewhere, with `options` (such as "--parakeet") after it.
std::string setup_step(const std::string& options = "", platforms::Platform platform = platforms::PLATFORM);

}  // namespace vorlang
