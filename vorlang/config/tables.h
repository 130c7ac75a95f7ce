// The shared vocabulary: recogniser levels, languages and the translation-pair tables.
#pragma once
#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlang {

struct Level {
  std::string_view id;
  std::string_view label;
  std::string_view engine;              // "whisper" or "parakeet"
  std::optional<std::string_view> model;  // Whisper model name; Whisper levels only
  int ram;                              // GB of system memory needed
  std::optional<double> vram;           // GB of card memory needed; card levels only
  double vram_or_zero() const { return vram.value_or(0.0); }
};

inline constexpr std::array<Level, 6> LEVELS{{
    {"tiny", "Whisper tiny", "whisper", "tiny", 1, std::nullopt},
    {"base", "Whisper base", "whisper", "base", 1, std::nullopt},
    {"small", "Whisper small", "whisper", "small", 2, 1.5},
    {"parakeet", "Parakeet", "parakeet", std::nullopt, 2, std::nullopt},
    {"turbo", "Whisper turbo", "whisper", "large-v3-turbo", 4, 2.5},
    {"large", "Whisper large-v3", "whisper", "large-v3", 6, 4.5},
}};

inline constexpr std::array<std::string_view, 3> GPU_LEVELS{"small", "turbo", "large"};
inline constexpr std::array<std::string_view, 4> CPU_LEVELS{"tiny", "base", "parakeet", "turbo"};

// The level with this id, or null.
const Level* find_level(std::string_view id);

struct Language {
  std::string_view code;  // two letters
  std::string_view name;  // English name
  std::string_view iso3;  // ISO 639-3
  std::string_view tag;   // the local translator's target token; empty when none
  int lcid;               // Windows locale id
  bool euro;              // one of the eleven European languages
};

inline constexpr std::array<Language, 21> LANGUAGES{{
    {"en", "English", "eng", "", 1033, true},
    {"es", "Spanish", "spa", "", 2058, true},
    {"fr", "French", "fra", "", 1036, true},
    {"de", "German", "deu", "", 1031, true},
    {"pt", "Portuguese", "por", ">>pob<<", 1046, true},
    {"it", "Italian", "ita", "", 1040, true},
    {"ru", "Russian", "rus", "", 1049, true},
    {"uk", "Ukrainian", "ukr", "", 1058, true},
    {"pl", "Polish", "pol", "", 1045, true},
    {"nl", "Dutch", "nld", "", 1043, true},
    {"ro", "Romanian", "ron", ">>ron<<", 1048, true},
    {"zh", "Chinese", "zho", ">>cmn_Hans<<", 2052, false},
    {"ja", "Japanese", "jpn", "", 1041, false},
    {"ko", "Korean", "kor", "", 1042, false},
    {"vi", "Vietnamese", "vie", ">>vie<<", 1066, false},
    {"ar", "Arabic", "ara", ">>ara<<", 1025, false},
    {"hi", "Hindi", "hin", "", 1081, false},
    {"tl", "Tagalog", "tgl", ">>tgl<<", 1124, false},
    {"sw", "Swahili", "swa", ">>swa<<", 1089, false},
    {"so", "Somali", "som", "", 1143, false},
    {"fa", "Persian", "fas", ">>pes<<", 1065, false},
}};

// The language with this code (exact, case-sensitive), or null.
const Language* find_language(std::string_view code);

// The languages of the cloud recogniser's answers, with the label the transcript shows.
struct CloudLanguage {
  std::string_view code;
  std::string_view label;
};
inline constexpr std::array<CloudLanguage, 2> LANGS{{{"es", "ES"}, {"en", "EN"}}};
bool in_langs(std::string_view code);

// Translation pairs ("src-tgt") without a local model.
inline constexpr std::array<std::string_view, 1> NO_MODEL{"en-so"};
bool no_model(std::string_view pair);

// The download lock of one translation pair: the same mutex for the same pair, for the life
// of the process (FETCH_LOCKS).
std::mutex& fetch_lock(const std::string& pair);

// The sorted ISO 639-3 codes that a translation model may echo as tags.
const std::vector<std::string>& TAGS();
// The pattern that finds an echoed language tag (TAG_ECHO).
const std::string& TAG_ECHO();
// Replaces every echoed tag with one blank and trims the result.
std::string remove_tag_echo(const std::string& text);

}  // namespace vorlang
