// The voices of the macOS speech command "say": listing, picking and speaking into a WAV file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/host.h"
#include "platforms/voices.h"

namespace platforms {

// The macOS locale wanted for each language code.
struct MacLocale {
  std::string_view code;
  std::string_view locale;
};
inline constexpr MacLocale MAC_LOCALE[] = {
    {"en", "en_US"}, {"es", "es_MX"}, {"fr", "fr_FR"}, {"de", "de_DE"}, {"pt", "pt_BR"}, {"it", "it_IT"},
    {"ru", "ru_RU"}, {"uk", "uk_UA"}, {"pl", "pl_PL"}, {"nl", "nl_NL"}, {"ro", "ro_RO"}, {"zh", "zh_CN"},
    {"ja", "ja_JP"}, {"ko", "ko_KR"}, {"vi", "vi_VN"}, {"ar", "ar_SA"}, {"hi", "hi_IN"}, {"tl", "fil_PH"},
    {"sw", "sw_KE"}, {"so", "so_SO"}, {"fa", "fa_IR"},
};

// Novelty voices, chosen last (lower case).
inline constexpr std::string_view NOVELTY[] = {
    "albert", "bad news", "bahh", "bells", "boing", "bubbles", "cellos", "deranged", "good news",
    "hysterical", "jester", "junior", "organ", "pipe organ", "princess", "ralph", "superstar", "trinoids",
    "whisper", "wobble", "zarvox", "fred", "kathy", "bruce", "agnes", "vicki", "victoria",
};

// One line of "say -v ?" read as SAY_LINE: ^(?P<name>.+?)\s+(?P<loc>[a-z]{2,3}(?:[_-][A-Za-z0-9]+)*)\s+#
// Gives the entry (locale with "-" turned into "_", name without surrounding white space), or
// nothing when the line does not match.
std::optional<MacEntry> match_say_line(std::string_view line);

// Every voice of the speech command; empty on other systems and when the list cannot be had.
std::vector<VoiceEntry> mac_voices(const Host& host = {});

// The entry for language code `lang`: same language only; the exact locale first, then not a
// novelty voice, then enhanced or premium; ties keep the list order.
std::optional<VoiceEntry> mac_pick(const std::vector<VoiceEntry>& voices, std::string_view lang);

// Words per minute for a speed factor (185 at the voice's normal speed).
int say_rate(double speed);

class MacVoice : public Voice {
 public:
  static constexpr int RATE = 22050;
  explicit MacVoice(std::string name, std::string say = "/usr/bin/say");
  Spoken generate(const std::string& text, int sid = 0, double speed = 1.0) override;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string say_;
};

}  // namespace platforms
