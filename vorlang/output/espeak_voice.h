// The operating-system voice of Linux: espeak-ng, run as a child process for each text, its
// voices listed once per listing by "espeak-ng --voices".
//
//   auto entries = espeak_voices();                        // empty when espeak-ng is missing
//   if (auto entry = espeak_pick(entries, "es")) EspeakVoice(*entry).generate("Hola");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/voices.h"

namespace vorlang {

// One voice of espeak-ng: its language tag (such as "en-us") and its name.
struct EspeakEntry {
  std::string language;
  std::string name;
  bool operator==(const EspeakEntry&) const = default;
};

// The voices that "espeak-ng --voices" lists, from its output.
std::vector<EspeakEntry> parse_espeak_voices(std::string_view listing);

// The installed voices; empty (with a warning) when the program cannot be run.
std::vector<EspeakEntry> espeak_voices(const std::string& program = "espeak-ng");

// The voice for a language code: the tag of the language's usual region first (en-us,
// pt-br), then the bare code, then espeak's own name for it, then any regional variant.
std::optional<EspeakEntry> espeak_pick(const std::vector<EspeakEntry>& voices, std::string_view lang);

// The samples of a WAV stream as espeak-ng writes it to standard output (mono 16-bit, its
// size fields left open); throws std::runtime_error for anything else.
platforms::Spoken read_espeak_wav(std::string_view bytes);

class EspeakVoice : public platforms::Voice {
 public:
  // espeak-ng's own speaking rate, in words per minute.
  static constexpr int WORDS_PER_MINUTE = 175;

  explicit EspeakVoice(EspeakEntry entry, std::string program = "espeak-ng");
  // The text goes to the child on standard input, never on its command line.
  platforms::Spoken generate(const std::string& text, int sid = 0, double speed = 1.0) override;

 private:
  EspeakEntry entry_;
  std::string program_;
};

}  // namespace vorlang
