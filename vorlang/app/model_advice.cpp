/*
 * Assembles the text that tells the user which models are missing and how to fetch them, and finds
 * which fetch program to name in it.
 */
#include "vorlang/app/model_advice.h"

#include "platforms/platform.h"
#include "support/text.h"

namespace vorlang {
namespace fs = std::filesystem;

std::string fetch_command(const fs::path& fetchery, const fs::path& data, bool parakeet, platforms::Platform platform) {
  if (platform == platforms::Platform::windows) return "SETUP.cmd";
  std::string command = std::string(platforms::DATA_DIR_VARIABLE) + "=" + support::text::shell_word(data.string()) +
                        " " + support::text::shell_word(fetchery.string());
  return parakeet ? command + " --parakeet" : command;
}

std::string model_advice(const MissingModels& missing, const fs::path& models, const std::string& command) {
  std::string what;
  if (missing.translation) what = "the translation models (Spanish \u2192 English and English \u2192 Spanish)";
  if (missing.recognition) {
    // With both missing, the text reads "the translation models (...) and the speech recognition
    // model Parakeet (~490 MB)".
    what += (what.empty() ? "" : " and ") + std::string("the speech recognition model Parakeet (~490 MB)");
  }
  if (what.empty()) return {};
  // "them" follows the translation flag alone, so recognition alone reads "it".
  return "Missing in " + models.string() + ": " + what + ". Fetch " + (missing.translation ? "them" : "it") +
         " with: " + command + " \u2014 then start rirazozadez again.";
}

fs::path fetchery_path(const fs::path& here) {
  // Tries the program's own folder first, then fetchery/fetchery two levels up; a filesystem error
  // counts as not found.
  for (const fs::path& candidate : {here / "fetchery", here.parent_path().parent_path() / "fetchery" / "fetchery"}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal();
  }
  return "fetchery";
}

std::string with_advice(const std::string& text, const std::string& advice) {
  return advice.empty() ? text : text + " " + advice;
}

}  // namespace vorlang
