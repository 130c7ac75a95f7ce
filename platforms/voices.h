// The operating system's voices: listing, picking for a language, making a voice object, and the
// hint that tells the user how to add a missing voice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platforms/host.h"
#include "platforms/spoken.h"

namespace platforms {

// Every voice of the system answers generate with one complete clip. `sid` picks a speaker of
// a voice with several (the operating-system voices ignore it); `speed` 1.0 is the voice's own
// rate. Throws when synthesis fails.
class Voice {
 public:
  virtual ~Voice() = default;
  virtual Spoken generate(const std::string& text, int sid = 0, double speed = 1.0) = 0;
};

// One voice of the macOS speech command: its locale (such as "en_US") and its name.
struct MacEntry {
  std::string locale;
  std::string name;
  bool operator==(const MacEntry&) const = default;
};

// One SAPI voice for one of the locale identifiers it declares.
struct WinEntry {
  std::uint32_t lcid = 0;
  std::string category;     // registry path of the voice's category
  std::string token_id;     // the token's Id
  std::string description;  // the voice's display name
  bool operator==(const WinEntry&) const = default;
};

// Callers hold entries without looking inside them.
using VoiceEntry = std::variant<MacEntry, WinEntry>;

// The Windows speech pack that brings a voice, by the language's English name.
struct SpeechPack {
  std::string_view language;
  std::string_view pack;
};
inline constexpr SpeechPack WINDOWS_PACK[] = {
    {"English", "English (United States)"},
    {"Spanish", "Spanish (Mexico)"},
    {"French", "French (France)"},
    {"German", "German (Germany)"},
    {"Portuguese", "Portuguese (Brazil)"},
    {"Italian", "Italian (Italy)"},
    {"Russian", "Russian (Russia)"},
    {"Polish", "Polish (Poland)"},
    {"Dutch", "Dutch (Netherlands)"},
    {"Romanian", "Romanian (Romania)"},
    {"Chinese", "Chinese (Simplified, China)"},
    {"Japanese", "Japanese (Japan)"},
    {"Korean", "Korean (Korea)"},
    {"Vietnamese", "Vietnamese (Vietnam)"},
    {"Arabic", "Arabic (Saudi Arabia)"},
    {"Hindi", "Hindi (India)"},
};
std::optional<std::string_view> windows_pack(std::string_view language);

// The installed voices, in the order the platform lists them (none on other systems).
std::vector<VoiceEntry> list_voices(const Host& host = {});

// The entry to use for the language with code `lang` and Windows locale identifier `lcid`.
std::optional<VoiceEntry> pick_voice(const std::vector<VoiceEntry>& voices, std::string_view lang,
                                     std::uint32_t lcid, Platform platform = PLATFORM);

// A voice object for an entry; the system is first asked for the voice when it speaks.
std::unique_ptr<Voice> make_voice(const VoiceEntry& found, const Host& host = {});

// How the user gets a voice for the language with this English name.
std::string no_voice_hint(std::string_view language, Platform platform = PLATFORM);

}  // namespace platforms
