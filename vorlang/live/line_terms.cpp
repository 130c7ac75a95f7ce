/*
 * Appends a translation's terms to a line's JSON terms, skipping any whose lowered Spanish text an
 * old term already has.
 */
#include "vorlang/live/line_terms.h"

#include <algorithm>
#include <string>

#include "support/text.h"

namespace vorlang::live {

support::Json merged_terms(const support::Json& old, const std::vector<Term>& fresh) {
  std::vector<std::string> seen;
  // Old entries without a string "es" still go to the output unchanged but block no fresh term.
  for (const auto& t : old) {
    if (t.is_object() && t.contains("es") && t["es"].is_string())
      seen.push_back(support::text::lower(t["es"].get<std::string>()));
  }
  support::Json out = old;
  for (const Term& t : fresh) {
    if (!t.es.empty() && std::find(seen.begin(), seen.end(), support::text::lower(t.es)) == seen.end()) {
      out.push_back(to_json(t));
    }
  }
  return out;
}

}  // namespace vorlang::live
