/*
 * Builds a Constants value from environment variables read through the given reader, using each
 * variable's fallback text when it is absent. The thread counts are derived from the reported
 * processor count.
 */
#include "vorlang/config/constants.h"

#include <algorithm>

namespace vorlang {

Constants Constants::read(const EnvReader& env, unsigned cpu_count) {
  Constants c;
  auto number = [&](const char* name, const char* fallback) {
    std::string text = env(name).value_or(fallback);
    std::optional<double> value = parse_env_float(text);
    // A present but non-numeric value, such as "ten" for the grace time, throws at once, so no
    // variable after it is read.
    if (!value) throw BadEnvironmentValue(std::string("could not convert string to float for ") + name + ": '" + text + "'");
    return *value;
  };
  auto text = [&](const char* name, const char* fallback) { return env(name).value_or(fallback); };

  c.PAGE_GRACE_S = number("RIRAZOZADEZ_GRACE_S", "10");
  c.PAGE_BYE_S = number("RIRAZOZADEZ_BYE_S", "3");
  c.REPAIR_AFTER_S = number("RIRAZOZADEZ_REPAIR_AFTER_S", "30");
  c.PHONE_SURE = number("RIRAZOZADEZ_PHONE_SURE", "0.00004");
  c.ROOM_SURE = number("RIRAZOZADEZ_ROOM_SURE", "0.0008");
  c.PHONE_HF = number("RIRAZOZADEZ_PHONE_HF", "0.0001");
  c.GEMINI_MODEL = text("RIRAZOZADEZ_MODEL", "gemini-3.8-flash");
  c.GEMINI_HOST = text("RIRAZOZADEZ_GEMINI_HOST", "");
  c.GEMINI_CA = text("RIRAZOZADEZ_GEMINI_CA", "");
  c.CLAUDE_MODEL = text("RIRAZOZADEZ_CLAUDE_MODEL", "claude-haiku-4-5");
  c.ASR = text("RIRAZOZADEZ_ASR", "");
  // Example: 12 processors give CPUS 12 and CPU_THREADS min(4, max(2, 6)) = 4. An unreported 0
  // counts as 4 processors and gives 2 threads.
  c.CPUS = cpu_count == 0 ? 4 : static_cast<int>(cpu_count);
  c.CPU_THREADS = std::min(4, std::max(2, c.CPUS / 2));
  c.PARAKEET_THREADS = c.CPU_THREADS;
  c.LIVE_WORDS = c.CPUS >= 4;
  c.WHISPER_MODEL = text("RIRAZOZADEZ_WHISPER_MODEL", "");
  // Any value except exactly "0" keeps prefetching on, including an empty one.
  c.PREFETCH = text("RIRAZOZADEZ_PREFETCH", "1") != "0";
  c.WHISPER_DEVICE = text("RIRAZOZADEZ_WHISPER_DEVICE", "");
  c.MT_DEVICE = text("RIRAZOZADEZ_MT_DEVICE", "");
  c.WHISPER_GPU = text("RIRAZOZADEZ_GPU", "");
  return c;
}

}  // namespace vorlang
