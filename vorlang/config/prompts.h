// The fixed texts sent to the cloud models, the schemas of their answers and the word lists of
// the recognisers' text rules. Built once by the module load; read-only afterwards.
#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "support/json.h"

namespace vorlang {

struct ScriptRange {
  std::string code;
  char32_t first;
  char32_t last;
};

struct Prompts {
  std::string CONTEXT;
  std::string HEAR_PROMPT;
  std::string TRANSLATE_ES_PROMPT;
  std::string TRANSLATE_EN_PROMPT;
  std::string REPLY_PROMPT;
  std::string TRANSLATE_ANY_PROMPT;  // placeholders {src} and {tgt}
  std::string REPLY_ANY_PROMPT;      // placeholders {src} and {tgt}
  support::Json TERMS_SCHEMA;
  support::Json HEAR_SCHEMA;
  support::Json TRANSLATE_SCHEMA;
  support::Json REPLY_SCHEMA;
  std::vector<std::string> WHISPER_JUNK;
  std::set<std::string> SILENCE_PHRASES;
  std::set<std::string> ES_HINTS;
  std::set<std::string> EN_HINTS;
  std::set<std::string> FILLERS;
  std::vector<std::pair<std::string, std::set<std::string>>> HINTS;  // in table order
  std::vector<ScriptRange> SCRIPTS;
};

inline constexpr const char* DEFAULT_CONTEXT =
    "This is a live conversation, often a phone call on a lossy speakerphone,\n"
    "between English and Spanish speakers (usually Mexican or Central American Spanish).";

// Builds every value; `context_file` replaces the default conversation description when it
// can be read and holds more than white space.
Prompts make_prompts(const std::filesystem::path& context_file);

// The values of the loaded module.
const Prompts& prompts();

}  // namespace vorlang
