// The application's tuning values. Fixed ones are compile-time constants; the ones the
// environment may override are read once by the module load (see module.h) into Constants.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include "support/env.h"

namespace vorlang {

// Port and audio format.
inline constexpr int PORT = 8765;
inline constexpr int MIC_RATE = 48000;
inline constexpr int RATE = 16000;
inline constexpr double BLOCK_S = 0.03;

// Phrase cutting and partial results.
inline constexpr double END_SILENCE_S = 0.55;
inline constexpr double MAX_PHRASE_S = 6.0;
inline constexpr double MIN_SPEECH_S = 0.35;
inline constexpr double PREROLL_S = 0.3;
inline constexpr double TAIL_KEEP_S = 0.25;
inline constexpr double PARTIAL_FIRST_S = 0.7;
inline constexpr double PARTIAL_EVERY_S = 0.8;
inline constexpr int64_t MAX_CALL_SAMPLES = 1950000000;

// Inputs.
inline constexpr double CALL_PREROLL_S = 1.0;
inline constexpr double MIC_TIMEOUT_S = 2.5;
inline constexpr double MIC_RETRY_S = 3.0;

// Page lifeline, recordings, line merging.
inline constexpr int FIRST_PAGE_S = 120;
inline constexpr double WAV_FLUSH_S = 1.0;
inline constexpr double MERGE_GAP_S = 2.0;
inline constexpr double MERGE_MAX_S = 15.0;

// Speaker identification and language detection.
inline constexpr double NEW_SPEAKER_SIM = 0.45;
inline constexpr double MIN_EMBED_S = 2.0;
inline constexpr double CLEARLY_OTHER = 0.15;
inline constexpr double LANG_SURE = 0.9;
inline constexpr double LANG_SWITCH = 0.25;

// Cloud recogniser: the service's host and the request path on it; "{}" takes the model name.
inline constexpr const char* GEMINI_SERVICE_HOST = "https://generativelanguage.googleapis.com";
inline constexpr const char* GEMINI_PATH = "/v1beta/models/{}:generateContent";

inline constexpr int PACK_AFTER_S = 5;

using support::EnvReader;
using support::parse_env_float;
using support::process_env_reader;

// A variable whose value is not a number stops the load with this error.
struct BadEnvironmentValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Constants {
  double PAGE_GRACE_S = 10.0;
  double PAGE_BYE_S = 3.0;
  double REPAIR_AFTER_S = 30.0;
  double PHONE_SURE = 0.00004;
  double ROOM_SURE = 0.0008;
  double PHONE_HF = 0.0001;
  std::string GEMINI_MODEL = "gemini-3.8-flash";
  // Another https:// host standing in for the cloud recogniser's service, and the certificate
  // authority that alone is trusted for it (a local stand-in's); empty: the service itself, checked
  // against the system's authorities.
  std::string GEMINI_HOST;
  std::string GEMINI_CA;
  std::string CLAUDE_MODEL = "claude-haiku-4-5";
  std::string ASR;
  int CPUS = 4;
  int CPU_THREADS = 2;
  int PARAKEET_THREADS = 2;
  bool LIVE_WORDS = true;
  std::string WHISPER_MODEL;
  bool PREFETCH = true;
  std::string WHISPER_DEVICE;
  std::string MT_DEVICE;
  std::string WHISPER_GPU;

  // Reads the variables in their fixed order; the first malformed number throws
  // BadEnvironmentValue. `cpu_count` 0 means the system did not report one.
  static Constants read(const EnvReader& env, unsigned cpu_count);
};

}  // namespace vorlang
