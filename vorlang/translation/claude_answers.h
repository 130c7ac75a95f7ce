// The cloud translator's answers as typed records: anything of another shape is refused here,
// at the edge, with "Claude answer malformed: ...".
//
//   support::Json value = ...;                         // the parsed answer text
//   Translation t = translation_answer(value);        // t.text, t.terms
#pragma once

#include <stdexcept>

#include "support/json.h"
#include "vorlang/translation/translator.h"

namespace vorlang {

class MalformedAnswer : public std::runtime_error {
 public:
  explicit MalformedAnswer(const std::string& what) : std::runtime_error("Claude answer malformed: " + what) {}
};

// The term records of `value` (absent: none). Items that are not objects with text "es" and "en"
// are left out; a missing note is "".
std::vector<Term> terms_answer(const support::Json* value);
// {"translation": text, "terms": [...]}
Translation translation_answer(const support::Json& answer);
// {"formal": text, "simple": text, "terms": [...]}
ReplyDraft reply_answer(const support::Json& answer);

// The JSON value written in the first text block of a Messages answer `body`. Throws
// std::runtime_error "Claude stopped early (<reason>)" when the answer did not end normally.
support::Json answer_value(const std::string& body);

}  // namespace vorlang
