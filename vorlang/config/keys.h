// The key file ".env" in the data folder: NAME=VALUE lines holding the cloud services' keys.
// Keys are never logged or shown; errors name the file only.
#pragma once
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include "vorlang/config/constants.h"

namespace vorlang {

inline constexpr const char* ANTHROPIC_API_KEY = "ANTHROPIC_API_KEY";
inline constexpr const char* GEMINI_API_KEY = "GEMINI_API_KEY";

// A key file that exists but cannot be read as UTF-8 text, or is not the user's own plain file.
struct KeyFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The entries of the key file (a missing file gives none), with the two cloud keys taken from
// the environment when it holds them (trimmed, non-blank). Entries with empty values are left
// out. A leading byte-order mark is skipped. Throws KeyFileError for an unreadable file, naming
// the system's reason ("Permission denied"), and for anything at the name that is not the user's
// own plain file (a link, a pipe, another account's file), which is never opened for longer than
// a look. A file that is read is made the user's alone (mode 0600).
std::map<std::string, std::string> load_env();
std::map<std::string, std::string> load_env(const std::filesystem::path& file, const EnvReader& env);

}  // namespace vorlang
