// The key terms of a line as a new translation adds to them: the line keeps its terms, and a new
// term joins only when its Spanish text is not empty and the line has no term of the same text in
// any letter case (full Unicode lower case, so "ÁNIMO" repeats "ánimo").
//
//   line.terms = merged_terms(line.terms, translation.terms);
//
// Threads: a pure function.
#pragma once

#include <vector>

#include "support/json.h"
#include "vorlang/translation/term.h"

namespace vorlang::live {

// `old`: the line's terms as JSON objects; `fresh`: the translator's, in its order. Only the
// line's earlier terms are compared, so two equal new terms are both kept.
support::Json merged_terms(const support::Json& old, const std::vector<Term>& fresh);

}  // namespace vorlang::live
