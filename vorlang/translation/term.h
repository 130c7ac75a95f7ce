// One key term of a conversation, as the glossary finds it and the cloud models return it.
//
//   Term t{"qué onda", "what's up", ""};
//   support::Json j = to_json(t);   // {"es": "qué onda", "en": "what's up", "note": ""}
#pragma once

#include <string>
#include <vector>

#include "support/json.h"

namespace vorlang {

struct Term {
  std::string es;    // the term as said (or as used in a translation)
  std::string en;    // its short meaning
  std::string note;  // a remark; empty when none

  bool operator==(const Term&) const = default;
};

// {"es", "en", "note"}, keys in that order.
support::Json to_json(const Term& term);
support::Json to_json(const std::vector<Term>& terms);

}  // namespace vorlang
