/*
 * Helpers over WhisperRuntime: any exception from cached means absent, and path lookup falls back
 * to fetch, whose errors propagate.
 */
#include "vorlang/recognition/whisper_runtime.h"

#include "support/log.h"

namespace vorlang::recognition {

bool whisper_cached(const WhisperRuntime& runtime, const std::string& name) {
  try {
    runtime.cached(name);
    return true;
  } catch (...) {
    return false;
  }
}

std::filesystem::path whisper_path(const WhisperRuntime& runtime, const std::string& name) {
  try {
    return runtime.cached(name);
  } catch (...) {
    support::log::info("downloading Whisper %s (first time only)", name);
  }
  return runtime.fetch(name);
}

}  // namespace vorlang::recognition
