// What the engine calls to translate a line or draft a reply, whichever translator runs: the local
// OPUS-MT one (LocalMT) or the cloud one (ClaudeMT).
//
//   Translator& t = *translators.at(settings.translator);
//   if (t.can("es", "en") && t.ready("es", "en")) {
//     Translation line = t.translate("Hola.", "es", "", recent_lines);   // line.text, line.terms
//   }
//   ReplyDraft draft = t.reply("I will call back", recent_lines, "en", "es");
#pragma once

#include <string>
#include <vector>

#include "support/json.h"
#include "vorlang/translation/term.h"

namespace vorlang {

struct Translation {
  std::string text;
  std::vector<Term> terms;
};

// A reply for the user to read aloud.
struct ReplyDraft {
  std::string formal;  // the wording to read aloud
  std::string simple;  // a shorter, easier one; may be empty
  std::vector<Term> terms;
};

// {"formal", "simple", "terms"}, keys in that order.
support::Json to_json(const ReplyDraft& draft);

class Translator {
 public:
  virtual ~Translator() = default;

  // The name shown to the user.
  virtual std::string label() const = 0;
  // Whether the direction can be translated at all; cheap.
  virtual bool can(const std::string& src, const std::string& tgt) const = 0;
  // Whether it can be translated now, without a download; cheap, loads nothing.
  virtual bool ready(const std::string& src, const std::string& tgt) const = 0;
  // Installs what `ready` lacks; throws when it cannot.
  virtual void fetch(const std::string& src, const std::string& tgt) = 0;
  // `tgt` empty: "es" from English, else "en". `context`: the recent transcript lines.
  virtual Translation translate(const std::string& text, const std::string& src, const std::string& tgt = "",
                                const std::vector<std::string>& context = {}) = 0;
  virtual ReplyDraft reply(const std::string& text, const std::vector<std::string>& context,
                           const std::string& src = "en", const std::string& tgt = "es") = 0;
};

// The target of a line: `tgt` when given, else "es" for English and "en" for any other language.
std::string default_target(const std::string& src, const std::string& tgt);

}  // namespace vorlang
