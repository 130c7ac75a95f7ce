// Values that the audio, recording, output and engine code read by name.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace vorlang {

// Opens the closing line of a finished call's transcript.
inline constexpr const char* ENDED_MARK = "# ended ";
// One spoken transcript entry (multi-line mode); group 1 is the text.
inline constexpr const char* SAID_RE = R"(^\[\d\d:\d\d:\d\d\] [^(\n]*\(\w+\): (.+)$)";
// Characters removed from a recording name.
inline constexpr const char* BAD_NAME = R"([<>:"/\\|?*\x{0}-\x{1f}])";
// Names a recording may not take.
inline constexpr std::array<std::string_view, 22> RESERVED{
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
bool is_reserved_name(std::string_view name);

// Display name of computer-audio sources and the prefix of their inputs' labels.
inline constexpr const char* COMPUTER = "Computer audio";
// How far the computer-audio stream may fall behind (beyond 0.05 s) before a tick adds silence.
inline constexpr double IDLE_S = 0.1;
inline constexpr double OWN_MAX_LAG_S = 1.0;
inline constexpr double OWN_ALIGN_S = 0.4;
inline constexpr int OWN_SPIKE = 12;
inline constexpr double OWN_FOUND = 0.15;
inline constexpr double ECHO_HALF = 0.3;
inline constexpr double ECHO_HEARD = 0.75;

// PSEUDO_DEVICES lives with its one user, the audio device layer (vorlang/audio/device/devices.h),
// which sits below this library.

struct SayTest {
  std::string_view lang;
  std::string_view text;
};
inline constexpr std::array<SayTest, 7> SAY_TEST{{
    {"en", "This is how translations will sound here."},
    {"es", "As\u00ed se escuchar\u00e1n las traducciones aqu\u00ed."},
    {"fr", "Voici comment les traductions sonneront ici."},
    {"de", "So klingen die \u00dcbersetzungen hier."},
    {"pt", "\u00c9 assim que as tradu\u00e7\u00f5es v\u00e3o soar aqui."},
    {"it", "Ecco come suoneranno qui le traduzioni."},
    {"uk", "\u041e\u0441\u044c \u0442\u0430\u043a \u0442\u0443\u0442 \u0437\u0432\u0443\u0447\u0430\u0442\u0438\u043c\u0443\u0442\u044c "
           "\u043f\u0435\u0440\u0435\u043a\u043b\u0430\u0434\u0438."},
}};

inline constexpr double SPEAK_SETTLE_S = 1.2;

// Class-level values of other subsystems' classes.
inline constexpr const char* LOCAL_MT_LABEL = "OPUS-MT (local)";
inline constexpr int RESAMPLER_HALF = 16;
// The label of the cloud recogniser: "Gemini " and the model name.
std::string gemini_label();
// The label of the cloud translator: its model name.
std::string claude_label();

}  // namespace vorlang
